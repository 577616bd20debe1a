// The console tool as the compile-shaders tests build it: the same tool library and entry,
// with the synthetic executable as the supported target and the synthetic checkpoint, at its
// place in the build tree, as the verified one. Both identities were taken from the files
// when this program was built.
#include "knowledge/target_knowledge.h"
#include "shaders/upscaler/model_archive.h"

namespace qorn {
namespace {

#include "shader_bank_knowledge.inc"

} // namespace

const TargetKnowledge& builtin_target_knowledge()
{
    static const TargetKnowledge knowledge = [] {
        TargetKnowledge fixture;
        fixture.identity.title = "Shader bank fixture";
        fixture.identity.file_size = fixture_file_size;
        fixture.identity.file_sha256 = fixture_file_sha256;
        return fixture;
    }();
    return knowledge;
}

namespace shaders {

const UpscalerCheckpointIdentity& verified_upscaler_checkpoint()
{
    static const UpscalerCheckpointIdentity identity{fixture_checkpoint_size, fixture_checkpoint_sha256};
    return identity;
}

const std::filesystem::path& upscaler_checkpoint_path()
{
    static const std::filesystem::path path = fixture_checkpoint_path;
    return path;
}

} // namespace shaders
} // namespace qorn
