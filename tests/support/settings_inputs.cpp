/*
 * Feeds arbitrary bytes to the settings reader and tests the record it leaves behind. The bytes go
 * through a file into a record that starts from the defaults, and that record is checked whether
 * the file was accepted or refused. After an acceptance the record is formatted, parsed into a
 * second default record and formatted again, and the two texts must agree.
 */
#include "support/settings_inputs.h"

#include <algorithm>
#include <cstring>

#include "settings/settings.h"
#include "support/parser_inputs.h"
#include "support/temp_directory.h"

namespace qorn::test {
namespace {

[[noreturn]] void fault(const std::string& text)
{
    throw ParserInputFault(text);
}

void check_record(const Settings& s)
{
    // The search covers exactly the field's capacity, so a field without a zero is detected
    // without reading past its end.
    for (const char* field : {s.executable, s.disc})
        if (std::memchr(field, '\0', settings_path_capacity) == nullptr)
            fault("a path field lost its terminating zero");
    const bool valid = s.volume >= 0 && s.volume <= 100 && s.aspect >= 0 && s.aspect <= 2 && s.resolution >= 1 &&
                       s.resolution <= 4 && (s.refresh_rate == 0 || (s.refresh_rate >= 30 && s.refresh_rate <= 1000)) &&
                       s.antialiasing >= 0 && s.antialiasing <= 6 &&
                       (s.anisotropy == 0 || s.anisotropy == 1 || s.anisotropy == 2 || s.anisotropy == 4 ||
                        s.anisotropy == 8 || s.anisotropy == 16);
    if (!valid)
        fault("a number outside its range was stored");
    for (const InputBinding& binding : s.bindings)
        if (!is_bindable_key(binding.key) || !is_valid_pad_code(binding.pad))
            fault("an invalid binding was stored");
}

} // namespace

std::string check_settings_input(std::span<const std::uint8_t> bytes, const std::filesystem::path& file)
{
    write_file(file, bytes);
    Settings settings;
    default_settings(settings, file.parent_path());
    std::string outcome;
    try {
        read_settings(settings, file);
    } catch (const ParserInputFault&) {
        throw;
    } catch (const SettingsReadError& error) {
        outcome = error.what();
        if (outcome != "Settings file exceeds 16 KiB" && outcome != "Settings contain an embedded zero byte" &&
            outcome != "Text exceeds destination capacity")
            fault("unexpected refusal: " + outcome);
    } catch (const std::exception& error) {
        fault(std::string("unexpected exception: ") + error.what());
    }
    check_record(settings);
    if (!outcome.empty())
        return outcome;

    // The save of this record: refused for a path with a line break, else read back unchanged.
    if (std::strpbrk(settings.executable, "\r\n") != nullptr || std::strpbrk(settings.disc, "\r\n") != nullptr)
        return outcome;
    const std::string text = format_settings_text(settings);
    Settings again;
    default_settings(again, file.parent_path());
    parse_settings_text(again, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // The texts are compared, not the records, so bytes behind a path's terminating zero do not
    // count.
    if (format_settings_text(again) != text)
        fault("a saved record read back differently");
    return outcome;
}

std::string seed_settings_text()
{
    Settings settings;
    default_settings(settings, "/");
    std::string text = "# qorn settings\r\n" + format_settings_text(settings);
    // These lines come after the formatted ones, so keys already written there are met a second
    // time. refresh_rate=1000 and anisotropy=16 are the largest values check_record allows, while
    // volume=-2147483648 is the lowest 32-bit integer and must not end up in the record.
    text += "volume=-2147483648\r\nrefresh_rate=1000\nanisotropy=16\npad_black=-12\nkey_x=511\n"
            "disc=discs/a=b.iso\n\n#end\nunknown=1\n";
    return text;
}

} // namespace qorn::test
