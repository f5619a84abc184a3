#pragma once
// The command line of a sub-command: options as `--name value`, `--name=value` or a short
// alias, flags without a value, `--` ending the options, and the rest as operands. An
// option given twice is refused unless it is declared repeatable.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct OptionDefinition {
    std::string_view name;   // "--device"
    std::string_view alias;  // "-q", or empty
    bool takesValue = false;
    bool repeatable = false;
};

struct ParsedOptions {
    std::map<std::string, std::vector<std::string>, std::less<>> values;  // by name; flags hold ""
    std::vector<std::string> operands;

    bool Has(std::string_view name) const { return values.find(name) != values.end(); }
    // The value of a single-valued option, when given.
    std::optional<std::string> Value(std::string_view name) const;
    const std::vector<std::string>& All(std::string_view name) const;
};

// The parsed options, or the message that says what is wrong with the command line.
struct ParseResult {
    ParsedOptions options;
    std::string error;  // empty on success
};

ParseResult ParseOptions(int argc, char** argv, const std::vector<OptionDefinition>& definitions);
