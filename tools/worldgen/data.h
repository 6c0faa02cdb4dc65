// The generator's authored data, data/banks.json and data/cast.json, linked
// into the program at build time, and the few helpers their readers share.
#ifndef TOOLS_WORLDGEN_DATA_H_
#define TOOLS_WORLDGEN_DATA_H_

#include <optional>
#include <string>
#include <string_view>

namespace twin::json {
class FieldSet;
}  // namespace twin::json

namespace worldgen {

// The bytes of data/banks.json and data/cast.json as built. Valid for the life of the program.
std::string_view BanksJson();
std::string_view CastJson();

// Decodes a data file into the fields declared in f. Aborts (the data is part of
// the program) with the file's name and the reader's error when it does not decode.
void DecodeData(twin::json::FieldSet& f, std::string_view text, const char* file);

// Aborts with "worldgen: <file>: <what>" unless ok.
void RequireData(bool ok, const char* file, const std::string& what);

// A copy of s that lives as long as the program, for the tables' C-string fields.
const char* Keep(std::string s);
// As Keep, or null when s is absent.
const char* KeepOrNull(const std::optional<std::string>& s);

}  // namespace worldgen

#endif  // TOOLS_WORLDGEN_DATA_H_
