#pragma once
// The objects of a `quorvel-cli discover --json` listing, one per line, sorted, so that
// two listings compare whatever order the replies came in.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

namespace testnet {

inline std::vector<std::string> ObjectLines(const std::string& json) {
    std::vector<std::string> lines;
    std::istringstream in(json);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("  {", 0) != 0) continue;
        if (line.back() == ',') line.pop_back();
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace testnet
