// Archives built with libzip for the office readers' tests, and tables that a few kilobytes state
// as gigabytes of Markdown: the hostile files the table bounds are tried with.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace tarvex::platform::testing {

// A ZIP archive of the named parts, deflated.
std::string zip_of(const std::map<std::string, std::string>& parts);

// "ragged.csv": one row of 300,000 commas, then 300,000 one-cell rows (900 KB).
std::string ragged_csv();

// A workbook of one sheet, `rows` × `columns` cells that all name one shared string of
// `string_bytes` bytes: "amp.xlsx" is (8 MiB, 1 × 1,000), "amp_small.xlsx" (1,000, 2,000 × 1,000).
std::string shared_string_xlsx(std::size_t string_bytes, std::size_t rows, std::size_t columns);

}  // namespace tarvex::platform::testing
