/*
 * Splits a command's words into options from a definition table and leftover operands. A repeated
 * option keeps every value in order. The first error ends parsing, and the result returned holds
 * that message.
 */
#include "cli/option_parser.h"

std::optional<std::string> ParsedOptions::Value(std::string_view name) const {
    const auto found = values.find(name);
    // A repeated option yields its first value. A flag's stored value is an empty string, so Value
    // gives that empty string for a flag, not nullopt.
    if (found == values.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

const std::vector<std::string>& ParsedOptions::All(std::string_view name) const {
    // A function-local static lets an absent option return a reference to an empty vector without
    // allocating one per call.
    static const std::vector<std::string> none;
    const auto found = values.find(name);
    return found == values.end() ? none : found->second;
}

ParseResult ParseOptions(int argc, char** argv, const std::vector<OptionDefinition>& definitions) {
    ParseResult result;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view word = argv[i];
        // "-" alone and any word after "--" are operands, so "-- -x" passes "-x" through.
        if (optionsEnded || word.size() < 2 || word[0] != '-') {
            result.options.operands.emplace_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // Only a word starting with "--" is split at its first "=", so "--interface=eth0" gives
        // name and value. "-h=1" stays whole and is reported as unknown.
        const std::size_t equals = word.rfind("--", 0) == 0 ? word.find('=') : std::string_view::npos;
        const std::string_view name = word.substr(0, equals);
        const OptionDefinition* known = nullptr;
        for (const OptionDefinition& candidate : definitions) {
            // The scan runs over the whole table, so when two definitions match, the last one is
            // used.
            if (candidate.name == name || (!candidate.alias.empty() && candidate.alias == name)) known = &candidate;
        }
        if (known == nullptr) return fail("unknown option '" + std::string(word) + "'");
        std::string value;
        if (known->takesValue) {
            if (equals != std::string_view::npos) {
                value = word.substr(equals + 1);
            } else if (i + 1 < argc) {
                // The next word is taken as the value even when it starts with "-", as in
                // "--interface -x".
                value = argv[++i];
            } else {
                return fail(std::string(known->name) + " needs a value");
            }
        } else if (equals != std::string_view::npos) {
            return fail(std::string(known->name) + " takes no value");
        }
        auto& given = result.options.values[std::string(known->name)];
        // A repeat of a non-repeatable option fails, even when both copies carry the same value.
        if (!given.empty() && !known->repeatable) return fail(std::string(known->name) + " is given more than once");
        given.push_back(std::move(value));
    }
    return result;
}
