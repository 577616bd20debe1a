/*
 * Asks fontconfig for the closest match to a family, slant, regular weight and scalable outline,
 * then accepts it only if the family name and slant are the ones asked for and its file exists;
 * any failure gives an empty path.
 */
#include "host/fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <string>

namespace qorn::host {

std::filesystem::path find_font_file(std::string_view family, bool italic)
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr)
        return {};
    // Each call loads a configuration of its own and frees it here; declared first, it is
    // destroyed after the patterns.
    std::unique_ptr<FcConfig, decltype(&FcConfigDestroy)> owned_config(config, FcConfigDestroy);
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
    // The view need not end in a null character, which the pattern's string must.
    const std::string name(family);
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcPatternAddInteger(pattern.get(), FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddInteger(pattern.get(), FC_WEIGHT, FC_WEIGHT_REGULAR);
    FcPatternAddBool(pattern.get(), FC_SCALABLE, FcTrue);
    FcConfigSubstitute(config, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(config, pattern.get(), &result),
                                                                  FcPatternDestroy);
    if (!match || result != FcResultMatch)
        return {};
    // The best match may be another family or face; only the face asked for will do.
    FcChar8* found_family = nullptr;
    FcChar8* file = nullptr;
    int slant = FC_SLANT_ROMAN;
    if (FcPatternGetString(match.get(), FC_FAMILY, 0, &found_family) != FcResultMatch ||
        FcPatternGetString(match.get(), FC_FILE, 0, &file) != FcResultMatch ||
        FcPatternGetInteger(match.get(), FC_SLANT, 0, &slant) != FcResultMatch)
        return {};
    // Names are compared byte for byte, so a difference in case also fails; an oblique slant
    // counts as italic.
    if (name != reinterpret_cast<const char*>(found_family) || (slant != FC_SLANT_ROMAN) != italic)
        return {};
    std::filesystem::path path(reinterpret_cast<const char*>(file));
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) ? path : std::filesystem::path();
}

} // namespace qorn::host
