#pragma once
// The status codes of the Windows functions the programs call: HRESULTs (negative for failure) as the
// COM, security and directory interfaces return them, and Win32 error codes as the Windows functions
// report them (0 for success). Failures of functions that report a Win32 error come back from the
// HRESULT-returning facilities as HRESULT_FROM_WIN32(code); HRESULT_CODE gives the code back, for
// trace entries that show "the last error code". The security and directory facilities see these
// names as their own (platform::security::S_OK is platform::status::S_OK).

#include <cstdint>

namespace platform::status {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

// Win32 error codes of the security, registry and file functions.
inline constexpr std::uint32_t ERROR_SUCCESS = 0;
inline constexpr std::uint32_t ERROR_FILE_NOT_FOUND = 2;
inline constexpr std::uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr std::uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr std::uint32_t ERROR_HANDLE_DISK_FULL = 39;
inline constexpr std::uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr std::uint32_t ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr std::uint32_t ERROR_BAD_PATHNAME = 161;
inline constexpr std::uint32_t ERROR_NO_TOKEN = 1008;
inline constexpr std::uint32_t ERROR_NO_IMPERSONATION_TOKEN = 1309;
inline constexpr std::uint32_t ERROR_INVALID_ACL = 1336;
inline constexpr std::uint32_t ERROR_INVALID_SID = 1337;
inline constexpr std::uint32_t ERROR_INVALID_SECURITY_DESCR = 1338;
inline constexpr std::uint32_t ERROR_BAD_IMPERSONATION_LEVEL = 1346;
inline constexpr std::uint32_t ERROR_GENERIC_NOT_MAPPED = 1360;
inline constexpr std::uint32_t RPC_S_INVALID_STRING_UUID = 1705;

constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t code) {
    return code == 0 ? S_OK : static_cast<HRESULT>((code & 0xFFFFu) | 0x80070000u);
}
constexpr std::uint32_t HRESULT_CODE(HRESULT hr) {
    return static_cast<std::uint32_t>(hr) & 0xFFFFu;
}
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

// Further COM status codes of the directory interfaces.
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);

// ADSI status codes.
inline constexpr HRESULT E_ADS_BAD_PATHNAME = static_cast<HRESULT>(0x80005000u);
inline constexpr HRESULT E_ADS_UNKNOWN_OBJECT = static_cast<HRESULT>(0x80005004u);
inline constexpr HRESULT E_ADS_PROPERTY_NOT_SET = static_cast<HRESULT>(0x80005005u);
inline constexpr HRESULT E_ADS_PROPERTY_INVALID = static_cast<HRESULT>(0x80005007u);
inline constexpr HRESULT E_ADS_BAD_PARAMETER = static_cast<HRESULT>(0x80005008u);
inline constexpr HRESULT E_ADS_OBJECT_UNBOUND = static_cast<HRESULT>(0x80005009u);
inline constexpr HRESULT E_ADS_CANT_CONVERT_DATATYPE = static_cast<HRESULT>(0x8000500Cu);
inline constexpr HRESULT E_ADS_PROPERTY_NOT_FOUND = static_cast<HRESULT>(0x8000500Du);
inline constexpr HRESULT E_ADS_COLUMN_NOT_SET = static_cast<HRESULT>(0x80005010u);
inline constexpr HRESULT S_ADS_NOMORE_ROWS = static_cast<HRESULT>(0x00005012u);
inline constexpr HRESULT E_ADS_INVALID_FILTER = static_cast<HRESULT>(0x80005014u);

// Win32 error codes of the directory service (LDAP results map onto them, see
// platform/directory/status.h).
inline constexpr std::uint32_t ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr std::uint32_t ERROR_INVALID_NAME = 123;
inline constexpr std::uint32_t ERROR_LOGON_FAILURE = 1326;
inline constexpr std::uint32_t ERROR_NONE_MAPPED = 1332;
inline constexpr std::uint32_t ERROR_NO_SUCH_DOMAIN = 1355;
inline constexpr std::uint32_t ERROR_WRONG_TARGET_NAME = 1396;
inline constexpr std::uint32_t ERROR_TIMEOUT = 1460;
inline constexpr std::uint32_t ERROR_BAD_CONFIGURATION = 1610;
inline constexpr std::uint32_t RPC_S_SERVER_UNAVAILABLE = 1722;
inline constexpr std::uint32_t ERROR_OBJECT_ALREADY_EXISTS = 5010;
inline constexpr std::uint32_t ERROR_DS_NO_ATTRIBUTE_OR_VALUE = 8202;
inline constexpr std::uint32_t ERROR_DS_INVALID_ATTRIBUTE_SYNTAX = 8203;
inline constexpr std::uint32_t ERROR_DS_ATTRIBUTE_TYPE_UNDEFINED = 8204;
inline constexpr std::uint32_t ERROR_DS_ATTRIBUTE_OR_VALUE_EXISTS = 8205;
inline constexpr std::uint32_t ERROR_DS_BUSY = 8206;
inline constexpr std::uint32_t ERROR_DS_UNAVAILABLE = 8207;
inline constexpr std::uint32_t ERROR_DS_OBJ_CLASS_VIOLATION = 8212;
inline constexpr std::uint32_t ERROR_DS_CANT_ON_NON_LEAF = 8213;
inline constexpr std::uint32_t ERROR_DS_CANT_ON_RDN = 8214;
inline constexpr std::uint32_t ERROR_DS_CANT_MOD_OBJ_CLASS = 8215;
inline constexpr std::uint32_t ERROR_DS_OPERATIONS_ERROR = 8224;
inline constexpr std::uint32_t ERROR_DS_PROTOCOL_ERROR = 8225;
inline constexpr std::uint32_t ERROR_DS_TIMELIMIT_EXCEEDED = 8226;
inline constexpr std::uint32_t ERROR_DS_SIZELIMIT_EXCEEDED = 8227;
inline constexpr std::uint32_t ERROR_DS_ADMIN_LIMIT_EXCEEDED = 8228;
inline constexpr std::uint32_t ERROR_DS_AUTH_METHOD_NOT_SUPPORTED = 8231;
inline constexpr std::uint32_t ERROR_DS_STRONG_AUTH_REQUIRED = 8232;
inline constexpr std::uint32_t ERROR_DS_INAPPROPRIATE_AUTH = 8233;
inline constexpr std::uint32_t ERROR_DS_AUTH_UNKNOWN = 8234;
inline constexpr std::uint32_t ERROR_DS_REFERRAL = 8235;
inline constexpr std::uint32_t ERROR_DS_UNAVAILABLE_CRIT_EXTENSION = 8236;
inline constexpr std::uint32_t ERROR_DS_CONFIDENTIALITY_REQUIRED = 8237;
inline constexpr std::uint32_t ERROR_DS_INAPPROPRIATE_MATCHING = 8238;
inline constexpr std::uint32_t ERROR_DS_CONSTRAINT_VIOLATION = 8239;
inline constexpr std::uint32_t ERROR_DS_NO_SUCH_OBJECT = 8240;
inline constexpr std::uint32_t ERROR_DS_ALIAS_PROBLEM = 8241;
inline constexpr std::uint32_t ERROR_DS_INVALID_DN_SYNTAX = 8242;
inline constexpr std::uint32_t ERROR_DS_IS_LEAF = 8243;
inline constexpr std::uint32_t ERROR_DS_ALIAS_DEREF_PROBLEM = 8244;
inline constexpr std::uint32_t ERROR_DS_UNWILLING_TO_PERFORM = 8245;
inline constexpr std::uint32_t ERROR_DS_LOOP_DETECT = 8246;
inline constexpr std::uint32_t ERROR_DS_NAMING_VIOLATION = 8247;
inline constexpr std::uint32_t ERROR_DS_SERVER_DOWN = 8250;
inline constexpr std::uint32_t ERROR_DS_LOCAL_ERROR = 8251;
inline constexpr std::uint32_t ERROR_DS_ENCODING_ERROR = 8252;
inline constexpr std::uint32_t ERROR_DS_DECODING_ERROR = 8253;
inline constexpr std::uint32_t ERROR_DS_FILTER_UNKNOWN = 8254;
inline constexpr std::uint32_t ERROR_DS_PARAM_ERROR = 8255;
inline constexpr std::uint32_t ERROR_DS_NOT_SUPPORTED = 8256;
inline constexpr std::uint32_t ERROR_DS_GENERIC_ERROR = 8341;

// The ones an ADSI client meets most, as HRESULTs.
inline constexpr HRESULT E_DS_NO_SUCH_OBJECT = HRESULT_FROM_WIN32(ERROR_DS_NO_SUCH_OBJECT); // 0x80072030
inline constexpr HRESULT E_DS_INVALID_DN_SYNTAX =
    HRESULT_FROM_WIN32(ERROR_DS_INVALID_DN_SYNTAX);                                   // 0x80072032
inline constexpr HRESULT E_DS_SERVER_DOWN = HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN); // 0x8007203A
inline constexpr HRESULT E_LOGON_FAILURE = HRESULT_FROM_WIN32(ERROR_LOGON_FAILURE);   // 0x8007052E
inline constexpr HRESULT E_NONE_MAPPED = HRESULT_FROM_WIN32(ERROR_NONE_MAPPED);       // 0x80070534
// A path or binding names another server than the domain controller in use; nothing was sent to it,
// since the account's credentials go to that controller only.
inline constexpr HRESULT E_WRONG_TARGET_NAME = HRESULT_FROM_WIN32(ERROR_WRONG_TARGET_NAME); // 0x80070574
// The directory settings of the machine are unusable (see DirectorySettings::load).
inline constexpr HRESULT E_BAD_CONFIGURATION = HRESULT_FROM_WIN32(ERROR_BAD_CONFIGURATION); // 0x8007064A

} // namespace platform::status
