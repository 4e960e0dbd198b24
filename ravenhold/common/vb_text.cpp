#include "ravenhold/common/vb_text.h"

namespace ravenhold {

long Len(std::string_view utf8) {
    long units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) { // the first byte of each character
            units += c >= 0xF0 ? 2 : 1;
        }
    }
    return units;
}

} // namespace ravenhold
