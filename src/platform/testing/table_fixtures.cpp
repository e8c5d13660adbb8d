// The archives through libzip in memory; the sheets without cell references, as the format allows,
// so that they stay small once deflated.
#include "platform/testing/table_fixtures.hpp"

#include <zip.h>

namespace tarvex::platform::testing {

std::string zip_of(const std::map<std::string, std::string>& parts) {
  // The archive is built in a growable memory source, then read back from it once libzip has
  // closed it.
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  // Closing the archive gives up libzip's own reference to the source; this extra one keeps the
  // finished bytes readable until `zip_source_free` below.
  zip_source_keep(buffer);
  zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  for (const auto& [name, data] : parts) {
    // The final 0 means libzip borrows the bytes and doesn't free them. They are read only in
    // `zip_close`, so `parts` must stay unchanged until then.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  zip_close(z);
  zip_source_open(buffer);
  // The position at the end gives the archive's size, so the string is allocated once and filled
  // from the start.
  zip_source_seek(buffer, 0, SEEK_END);
  const auto size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  std::string out(static_cast<std::size_t>(size), '\0');
  zip_source_read(buffer, out.data(), static_cast<zip_uint64_t>(size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

std::string ragged_csv() {
  // 300,000 commas make 300,001 empty cells. With the line end and 300,000 rows of two bytes, the
  // text is 900,001 bytes.
  std::string csv(300'000, ',');
  csv += '\n';
  for (int i = 0; i < 300'000; ++i) csv += "x\n";
  return csv;
}

std::string shared_string_xlsx(std::size_t string_bytes, std::size_t rows, std::size_t columns) {
  const std::string ns =
      R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
      R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::string row = "<row>";
  // Each cell is only an index into the shared strings, so its size here doesn't depend on
  // `string_bytes`.
  for (std::size_t c = 0; c < columns; ++c) row += R"(<c t="s"><v>0</v></c>)";
  row += "</row>";
  std::string sheet = "<worksheet " + ns + "><sheetData>";
  // The closing tags take 24 bytes, so the spare 40 cover them and the string doesn't grow again.
  sheet.reserve(sheet.size() + rows * row.size() + 40);
  for (std::size_t r = 0; r < rows; ++r) sheet += row;
  sheet += "</sheetData></worksheet>";
  return zip_of({
      {"xl/workbook.xml",
       "<workbook " + ns +
           R"(><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"},
      {"xl/_rels/workbook.xml.rels",
       R"(<Relationships><Relationship Id="rId1" Target="worksheets/sheet1.xml"/></Relationships>)"},
      {"xl/sharedStrings.xml",
       "<sst " + ns + "><si><t>" + std::string(string_bytes, 'a') + "</t></si></sst>"},
      {"xl/worksheets/sheet1.xml", std::move(sheet)},
  });
}

}  // namespace tarvex::platform::testing
