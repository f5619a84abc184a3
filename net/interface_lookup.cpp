#include "net/interfaces.h"

namespace net {

InterfaceLookup FindLocalInterface(std::string_view addressOrName) {
    const auto table = ListInterfaceAddresses();
    if (!table) return {std::nullopt, InterfaceLookupError::NoTable};
    if (const auto address = ParseAddress(addressOrName)) {
        for (const InterfaceAddress& row : *table) {
            if (row.address == *address) return {row, InterfaceLookupError::None};
        }
        return {std::nullopt, InterfaceLookupError::NotALocalAddress};
    }
    for (const InterfaceAddress& row : *table) {
        if (row.interfaceName == addressOrName) return {row, InterfaceLookupError::None};
    }
    return {std::nullopt, InterfaceLookupError::NoSuchInterface};
}

}  // namespace net
