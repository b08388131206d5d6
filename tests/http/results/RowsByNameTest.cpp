// Every value of a result answer is read from its row by column name: the
// result sources read their statements only through a DB::SelectList, whose
// rows (SelectList::Selected) offer no reading by position. Reading by
// position let a column added in the middle of a statement move every later
// value into the wrong field of the answer, unnoticed by any type check.
//
// What this holds the sources to: no result source takes a raw row (DB::Row)
// or calls a statement's own row readers (fetchAll, fetchFirst, forEachRow
// with a column count), which are the only ways to a reading by position.
// The one exception is the validators' text (ResultValidator::textOf), which
// maps no field: it writes every field of every row alike into one text.
//
// The same check by hand, from the repository folder (it prints nothing):
//     grep -nE '\bDB::Row\b|\.(fetchAll|fetchFirst|forEachRow)\(' src/http/results/* | grep -v ResultValidator.cpp
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::filesystem::path RESULTS = std::filesystem::path(VELMORA_SOURCE_DIR) / "src" / "http" / "results";

TEST(RowsByNameTest, ResultSourcesReadRowsOnlyThroughTheirSelectList)
{
    const std::regex rawReading(R"(\bDB::Row\b|\.(fetchAll|fetchFirst|forEachRow)\()");
    int sources = 0;
    for (const auto& file : std::filesystem::directory_iterator(RESULTS)) {
        const auto& path = file.path();
        if (path.filename() == "ResultValidator.cpp") {
            continue; // the validators' text, see above
        }
        ++sources;
        std::ifstream in(path);
        ASSERT_TRUE(in) << "cannot read " << path;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            EXPECT_FALSE(std::regex_search(line, rawReading))
                << path.filename().string() << ":" << number << " reads rows without their select list: " << line;
        }
    }
    EXPECT_GT(sources, 10) << "no result sources found in " << RESULTS;
}

} // namespace
