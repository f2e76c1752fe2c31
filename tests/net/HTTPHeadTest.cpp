#include "net/HTTPHead.h"

#include <gtest/gtest.h>

#include <string>

// A reply head's line holds a field only where a name comes before its colon;
// the white space around both is dropped.
TEST(HTTPHead, AFieldIsANameAndItsValue)
{
    using Field = std::optional<std::pair<std::string, std::string>>;
    const std::pair<const char*, Field> cases[] = {
        {"Content-Length: 12\r\n", Field {{"Content-Length", "12"}}},
        {"DAV:1,2", Field {{"DAV", "1,2"}}},
        {"\tX-Odd \t:  spaced out \t\r\n", Field {{"X-Odd", "spaced out"}}},
        {"Empty:", Field {{"Empty", ""}}},
        {": no name", std::nullopt},
        {" \t: a name of white space", std::nullopt},
        {"no colon at all", std::nullopt},
        {"\r\n", std::nullopt},
    };
    for (const auto& [line, expected] : cases) {
        const auto field = HTTPHead::field(line);
        const Field got = field ? Field {{field->first.toByteArray().toStdString(), field->second.toByteArray().toStdString()}}
                                : std::nullopt;
        EXPECT_EQ(got, expected) << line;
    }
}
