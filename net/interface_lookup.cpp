/*
 * Resolves an --interface value against the local address table. Text that parses as an IPv4
 * address matches only a row with exactly that address and is never tried as a name. Any other
 * text returns the first row in table order with that interface name, flagged byName.
 */
#include "net/interfaces.h"

namespace net {

InterfaceLookup FindLocalInterface(std::string_view addressOrName) {
    const auto table = ListInterfaceAddresses();
    if (!table) return {std::nullopt, false, InterfaceLookupError::NoTable};
    if (const auto address = ParseAddress(addressOrName)) {
        for (const InterfaceAddress& row : *table) {
            if (row.address == *address) return {row, false, InterfaceLookupError::None};
        }
        return {std::nullopt, false, InterfaceLookupError::NotALocalAddress};
    }
    for (const InterfaceAddress& row : *table) {
        if (row.interfaceName == addressOrName) return {row, true, InterfaceLookupError::None};
    }
    return {std::nullopt, false, InterfaceLookupError::NoSuchInterface};
}

}  // namespace net
