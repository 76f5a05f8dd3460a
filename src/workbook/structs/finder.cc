/*
 * Finds sheets in a list by exact name, by a regex search over the name, or by whether the name
 * appears in a given list, running the tests on the worker pool. Each test holds a sheet's read
 * lock only while reading its name. Results are pointers into the given list, and a search that
 * finds nothing returns null.
 */
#include "workbook/structs/finder.h"

#include <algorithm>
#include <optional>

#include "workbook/regex.h"
#include "workbook/system/pool.h"

namespace workbook {
namespace {

// Turns the index a search reports into a pointer into sheets, or null when no sheet matched.
const SheetRef* at(const SheetList& sheets, std::optional<std::size_t> k) {
  return k ? &sheets[*k] : nullptr;
}

bool named_in(const Sheet& sheet, std::span<const std::string> names) {
  return std::find(names.begin(), names.end(), sheet.name) != names.end();
}

std::vector<const SheetRef*> keep_where(const SheetList& sheets,
                                        std::span<const std::string> names,
                                        bool listed) {
  return pool::filter<const SheetRef*>(
      sheets.size(), [&](std::size_t k, std::vector<const SheetRef*>& out) {
        bool in;
        {
          // The read lock ends with this block, before the result is pushed.
          ReadLock<Sheet> s(sheets[k]);
          in = named_in(*s, names);
        }
        // With listed true this keeps sheets named in names; with false it keeps the rest.
        if (in == listed) out.push_back(&sheets[k]);
      });
}

}  // namespace

const SheetRef* finder_find_sheet_by_name(const SheetList& sheets,
                                          std::string_view name) {
  return at(sheets, pool::find_first(sheets.size(), [&](std::size_t k) {
              ReadLock<Sheet> s(sheets[k]);
              return s->name == name;
            }));
}

Result<const SheetRef*> finder_find_sheet_by_regex(const SheetList& sheets,
                                                   std::string_view pattern) {
  Result<Regex> re = Regex::compile(pattern);
  // A pattern that fails to compile returns its error before any sheet is read.
  if (!re) return re.error();
  return at(sheets, pool::find_first(sheets.size(), [&](std::size_t k) {
              std::string name;
              {
                ReadLock<Sheet> s(sheets[k]);
                name = s->name;
              }
              return re->search(name);
            }));
}

std::vector<const SheetRef*> finder_get_sheets_with_names(
    const SheetList& sheets, std::span<const std::string> names) {
  return keep_where(sheets, names, true);
}

std::vector<const SheetRef*> finder_get_sheets_without_names(
    const SheetList& sheets, std::span<const std::string> names) {
  return keep_where(sheets, names, false);
}

}  // namespace workbook
