// Fuzz target: the strict JSON reader, and the writer over whatever the reader accepts (what reads must save
// and read back equal). Then the reader at sizes: an object of thousands of members whose keys and values the
// input picks, repeated keys among them, read as the library's own reader reads it.
#include "app/model/strict_json.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Members past the reader's plain search, keys from a small set (so many repeat) and unique ones, values plain
// or nested.
std::string many_members(const std::uint8_t* data, std::size_t size)
{
    const std::size_t count = 1000 + (size * 37) % 3000;
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        const unsigned byte = data[i % size];
        text += i ? ", \"k" : "\"k";
        text += std::to_string(byte % 64);
        if (byte & 1)
            text += "-" + std::to_string(i);
        text += "\": ";
        text += byte % 5 == 0 ? "{\"a\": [" + std::to_string(byte) + ", {\"k1\": 1, \"k1\": 2}]}" : std::to_string(i);
    }
    return text + "}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
    if (size > 0) {
        const std::string text = many_members(data, size);
        const model::Json ours = model::json_loads(text), library = model::Json::parse(text);
        if (ours != library || model::json_dumps(ours) != model::json_dumps(library))
            std::abort();
    }
    std::optional<model::Json> value;
    fuzz::answers_or_refuses([&] { value = model::json_loads(std::string(fuzz::as_text(data, size))); });
    if (!value)
        return 0;
    // No error kind is allowed here: a record that loaded is within every bound the writer checks.
    const std::string text = model::json_dumps(*value);
    if (model::json_loads(text) != *value || model::json_loads(model::json_dumps(*value, 2)) != *value)
        std::abort();
    return 0;
}
