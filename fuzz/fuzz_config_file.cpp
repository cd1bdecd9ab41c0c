// Reading configuration files from text made up by the fuzzer. Besides the sanitizers, it
// aborts when a refusal comes without a message or a kind, and when a file that reads does
// not write back to a text that reads again to the same file, or writes differently the
// second time.
#include "core/files/config_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_config_file: %s\n%s\n", what, detail.c_str());
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ConfigFileRead read = ReadConfigFile(text);
    if (!read.file) {
        if (read.error.message.problem == FileProblem::None || read.error.kind == ConfigFileFault::None)
            fail("refused without a message or a kind", text);
        return 0;
    }
    if (read.error.kind != ConfigFileFault::None)
        fail("read, yet with a fault", text);

    const std::string written = WriteConfigFile(*read.file);
    const ConfigFileRead again = ReadConfigFile(written);
    if (!again.file)
        fail("a written file does not read", written);
    if (!(*again.file == *read.file))
        fail("a written file reads differently", written);
    if (WriteConfigFile(*again.file) != written)
        fail("the second write differs from the first", written);
    // Settings come in the order of the word table, each word once.
    const auto map = ParamMap();
    for (std::size_t i = 1; i < read.file->settings.size(); ++i)
        if (read.file->settings[i - 1].param - map.data() >= read.file->settings[i].param - map.data())
            fail("settings out of the table's order", written);
    // What a file holds fits the word it is for.
    for (const ConfigSetting& s : read.file->settings) {
        const bool fits = s.param->isValue() ? s.value >= -32768 && s.value <= 32767 : s.value >= 0 && s.value <= 65535;
        if (!fits)
            fail("a value that does not fit its word", written);
    }
    return 0;
}
