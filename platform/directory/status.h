#pragma once
// Status codes of the directory service, as an Active Directory client on Windows sees them.
//
// Directory interface calls (getObject, get, put, setInfo, searches, access-list operations) return
// an HRESULT, negative for failure. LDAP results come back as the HRESULT_FROM_WIN32 of the Win32
// error that Windows' LdapMapErrorToWin32 gives for them (no such object 0x80072030, server not
// operational 0x8007203A, insufficient access 0x80070005, invalid credentials 0x8007052E, ...);
// the property cache reports with the ADSI codes (E_ADS_PROPERTY_NOT_FOUND 0x8000500D, ...).
//
// The directory-service functions (dsGetDcName, dsBind, crackNames) and getNamedSecurityInfo return a
// plain Win32 error code (0 for success), as DsGetDcNameW, DsBindW, DsCrackNamesW and
// GetNamedSecurityInfoW do.

#include <cstdint>

#include "platform/core/status.h"

namespace platform::directory {

using namespace platform::status;

// The Win32 error for an OpenLDAP result code (LDAP_SUCCESS gives 0; OpenLDAP's client-side codes
// such as LDAP_SERVER_DOWN (-1), LDAP_TIMEOUT (-5) and LDAP_FILTER_ERROR (-7) are mapped as Windows
// maps its own).
std::uint32_t win32FromLdap(int ldapResult);
// HRESULT_FROM_WIN32(win32FromLdap(ldapResult)).
inline HRESULT hresultFromLdap(int ldapResult) {
    return HRESULT_FROM_WIN32(win32FromLdap(ldapResult));
}

} // namespace platform::directory
