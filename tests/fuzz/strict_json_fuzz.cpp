// Fuzz target: the strict JSON reader, and the writer over whatever the reader accepts (what reads must save
// and read back equal).
#include "app/model/strict_json.h"
#include "tests/fuzz/fuzz_support.h"

#include <cstdlib>
#include <optional>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace korvex;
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
