/*
 * Turns an image length into the message that refuses it, or an empty string: a length over
 * MAX_IMAGE_SIZE is refused first, then a zero length unless allowEmpty is set. A length of
 * exactly 0xFFFFFFFF still passes.
 */
#include "update/image_check.h"


std::string ImageSizeProblem(const std::string& path, unsigned long long size, bool allowEmpty) {
    if (size > MAX_IMAGE_SIZE) {
        return path + ": the image is too large to serve (" + std::to_string(size) +
               " bytes; a transfer carries at most " + std::to_string(MAX_IMAGE_SIZE) + ")";
    }
    if (size == 0 && !allowEmpty) {
        return path + ": the image is empty (a boot loader may erase its flash before it finds there is "
                      "nothing to write; --allow-empty sends it all the same)";
    }
    return {};
}
