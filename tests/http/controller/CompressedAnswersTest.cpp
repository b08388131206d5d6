#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/system/error_code.hpp>

#include "CompressedAnswers.hpp"
#include "Deflater.hpp"

using Velmora::HTTP::CompressedAnswers;
using Velmora::HTTP::Deflater;

namespace {

namespace zlib = boost::beast::zlib;

// The bytes a deflater made for this one text gives (level 6, 32 KB window,
// memory level 9, a full flush): what every answer was before deflaters were kept.
std::string freshDeflate(const std::string& input)
{
    zlib::deflate_stream deflater;
    deflater.reset(6, 15, 9, zlib::Strategy::normal);
    std::string output(deflater.upper_bound(input.size()) + 16, '\0');
    zlib::z_params stream;
    stream.next_in = input.data();
    stream.avail_in = input.size();
    stream.next_out = output.data();
    stream.avail_out = output.size();
    boost::system::error_code ec;
    deflater.write(stream, zlib::Flush::full, ec);
    EXPECT_FALSE(ec) << ec.message();
    output.resize(stream.total_out);
    return output;
}

std::string jsonList(int entries, int seed)
{
    std::mt19937 random(seed);
    std::string text = "[";
    for (int i = 0; i < entries; ++i) {
        text += (i ? "," : "") + std::string("{\"event_id\":") + std::to_string(random() % 100000) +
                ",\"name\":\"Event " + std::to_string(random() % 500) + "\"}";
    }
    return text + "]";
}

} // namespace

// A kept deflater, reset per text, gives each text the bytes a new one gives,
// whatever it compressed before (small, large, binary, empty, in any order).
TEST(CompressedAnswersTest, AKeptDeflaterGivesTheBytesOfANewOne)
{
    std::mt19937 random(3);
    std::string noise(100000, '\0');
    for (char& c : noise) {
        c = static_cast<char>(random());
    }
    const std::vector<std::string> texts = {jsonList(3000, 1), "", "x", noise, jsonList(10, 2), jsonList(3000, 1),
                                            std::string(200000, 'a')};
    Deflater deflater;
    for (const std::string& text : texts) {
        boost::system::error_code ec;
        EXPECT_EQ(deflater.compress(text, ec), freshDeflate(text)) << text.size();
        EXPECT_FALSE(ec);
    }
}

// The cache answers a text it holds with its bytes, never another text's:
// texts of the same size that differ in one byte, a text seen again after
// others pushed it out, small texts that are not kept.
TEST(CompressedAnswersTest, RepeatedTextsAreServedFromTheCacheAndChangedOnesCompressedAnew)
{
    struct Step {
        std::string text;
        bool hit;
    };
    const std::string list = jsonList(2000, 5);
    std::string changed = list;
    changed[changed.size() / 2] = changed[changed.size() / 2] == '1' ? '2' : '1';
    std::vector<Step> steps = {{list, false}, {list, true}, {changed, false}, {list, true}, {changed, true},
                               {"[1,2]", false}, {"[1,2]", false}};
    for (int i = 0; i < static_cast<int>(CompressedAnswers::MAX_ENTRIES); ++i) {
        steps.push_back({jsonList(1000, 100 + i), false});
    }
    steps.push_back({list, false}); // pushed out by the newer ones
    steps.push_back({list, true});

    CompressedAnswers answers;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const std::size_t hitsBefore = answers.hits();
        boost::system::error_code ec;
        EXPECT_EQ(answers.compress(steps[i].text, ec), freshDeflate(steps[i].text));
        EXPECT_FALSE(ec);
        EXPECT_EQ(answers.hits() - hitsBefore, steps[i].hit ? 1u : 0u);
    }
}
