// The HUD texture cache: cache file names and headers, loads that accept only a whole file of
// the expected header, the folder's size limit with its least-recently-used trimming (links
// never followed nor counted), saves of finished upscales, the retained set and the memory
// budget with its evictions.
#include "host/digest.h"
#include "render/hud/cache.h"
#include "render/hud/upscaler.h"
#include "render/texture_upload.h"
#include "renderer_fixture.h"
#include "support/hud_cache_inputs.h"
#include "support/mutation.h"
#include "support/temp_directory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <cstring>
#include <thread>

namespace qorn::test {
namespace {

namespace fs = std::filesystem;
// Sizes in these tests are 64-bit, as the folder and budget sums are.
constexpr std::uint64_t mib = 1 << 20;

TEST(HudCacheFile, NamesCarryTheKeyAndTheScaleAndHeadersTheImageTheyHold)
{
    // The key is written as 16 upper-case hexadecimal digits with leading zeros, followed by the
    // scale.
    EXPECT_EQ(hud_cache_file_name(0xABCDEF, 2), "0000000000ABCDEF-2.hud");
    EXPECT_EQ(hud_cache_file_name(0xABCDEF, 3), "0000000000ABCDEF-3.hud");
    // Each digest byte differs from the others, so a shifted or reordered copy would show.
    HudWeightsDigest digest;
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = static_cast<std::uint8_t>(0xA0 + i);
    const HudCacheHeader header = make_hud_cache_header(digest, 3, 0x123, 0x45, true);
    // Eight bytes of signature, then five little-endian 32-bit fields: a 1, the scale at byte 12,
    // the width at 16, the height at 20 and the networked flag at 24. The width 0x123 is stored as
    // 23 01 00 00. The 32-byte digest from byte 28 brings the header to 60 bytes.
    const std::uint8_t expected_start[28] = {'Q', 'O', 'R',  'N', 'H', 'U', 'D',  '1', 1, 0, 0, 0, 3, 0,
                                             0,   0,   0x23, 1,   0,   0,   0x45, 0,   0, 0, 1, 0, 0, 0};
    EXPECT_EQ(std::memcmp(header.data(), expected_start, sizeof expected_start), 0);
    EXPECT_EQ(std::memcmp(header.data() + 28, digest.data(), 32), 0);
    // Each level halves both sides but stops at 1, so a 16 x 4 image has five levels: 256 + 64 +
    // 16 + 8 + 4 = 348 bytes.
    EXPECT_EQ(mip_chain_bytes(16, 4), 16u * 4 * 4 + 8 * 2 * 4 + 4 * 1 * 4 + 2 * 1 * 4 + 1 * 1 * 4);
}

// Every mutant of a cache file is loaded whole or not at all, and the budget is asked only for
// a whole file, before its texels are read.
TEST(HudCacheFile, MutantsAreLoadedWholeOrNotAtAll)
{
    const std::vector<std::uint8_t> seed = seed_hud_cache_file();
    TempDirectory folder;
    // The untouched seed must load first; otherwise the mutants would say nothing about what a
    // mutation does.
    EXPECT_EQ(check_hud_cache_input(seed, folder / "seed.hud"), "");
    // The listed offsets are the start of each header field and the last byte of the digest, where
    // a change decides between acceptance and refusal.
    const std::map<std::string, int> outcomes =
        run_mutants(seed, {0, 8, 12, 16, 20, 24, 28, 59}, 600, 0x5EED0120,
                    [](std::span<const std::uint8_t> bytes, const std::filesystem::path& file) {
                        return check_hud_cache_input(bytes, file);
                    });
    // Both outcomes must turn up. With refusals alone, or with loads alone, the run would have
    // tested just one side of the check.
    EXPECT_GT(outcomes.count(""), 0u) << describe(outcomes);
    EXPECT_GT(outcomes.count("not a cache file of this texture"), 0u) << describe(outcomes);
}

// A sparse file: its size counts, no disk is used.
void sparse_file(const fs::path& path, std::uint64_t size, int age_minutes)
{
    // The time is set last because creating and resizing the file both update it.
    write_file(path, std::string_view());
    fs::resize_file(path, size);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(age_minutes));
}

TEST(HudCacheFolder, TrimmingDeletesTheOldestCacheFilesAndNothingElse)
{
    TempDirectory root;
    const fs::path folder = root / "hud-cache";
    fs::create_directory(folder);
    for (int i = 0; i < 6; ++i)
        sparse_file(folder / hud_cache_file_name(i + 1, 2), 100 * mib, 60 - i); // the first is the oldest
    // Older than the cache files and large, but not named like one: it must be neither counted nor
    // deleted.
    sparse_file(folder / "notes.txt", 300 * mib, 90);
    sparse_file(root / "elsewhere.bin", 1024 * mib, 100);
    // A link and a directory that do carry cache file names. Following the link would add 1 GiB to
    // the sum and could cost the file outside the folder.
    fs::create_symlink(root / "elsewhere.bin", folder / "0000000000000099-2.hud");
    fs::create_directory(folder / "0000000000000098-2.hud");

    // Six files make 600 MiB. Deleting the oldest leaves 500, which is within the limit, so
    // trimming stops after one.
    EXPECT_EQ(trim_hud_folder(folder, hud_cache_folder_limit), 500 * mib);
    EXPECT_FALSE(fs::exists(folder / hud_cache_file_name(1, 2)));
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(fs::exists(folder / hud_cache_file_name(i + 1, 2))) << i;
    EXPECT_TRUE(fs::exists(folder / "notes.txt"));
    // Asks about the link itself; a plain existence check would look at its target.
    EXPECT_TRUE(fs::is_symlink(folder / "0000000000000099-2.hud"));
    EXPECT_EQ(fs::file_size(root / "elsewhere.bin"), 1024 * mib);
    // From 500 MiB three more files have to go, as 300 would still be over 250; the two newest
    // remain.
    EXPECT_EQ(trim_hud_folder(folder, 250 * mib), 200 * mib);
    EXPECT_TRUE(fs::exists(folder / hud_cache_file_name(6, 2)));
    EXPECT_TRUE(fs::is_symlink(folder / "0000000000000099-2.hud"));
}

// Tests of the cache inside a running renderer. Tagging a texture as interface art is what starts
// a lookup; art found neither among the retained upscales nor on disk becomes a job of the
// upscaler.
class HudCacheTest : public RendererTest {
protected:
    // The base fixture has to run first, as the calls after it work on its renderer. Scale 2 with
    // HUD upscaling on is what the rest of the class assumes: file names end in -2 and 8 x 8 art
    // becomes 16 x 16.
    void SetUp() override
    {
        RendererTest::SetUp();
        make(8, 8, 2);
        apply_graphics_settings(*renderer, 2, 0, 0, false, false, true);
    }

    // An 8 x 8 texture marked as interface art under the key; its index.
    std::uint32_t art(std::uint64_t key, std::uint32_t side = 8)
    {
        // The upload below points into this member, so it must not be resized before the upload
        // returns. Adding the key to the pattern gives art of different keys different texels.
        pixels_.assign(std::size_t{side} * side * 4, 0);
        for (std::size_t i = 0; i < pixels_.size(); ++i)
            pixels_[i] = static_cast<std::uint8_t>(i * 29 + key);
        TextureUpload u;
        u.width = u.height = side;
        u.format = 0x12;
        u.payload = pixels_.data();
        u.payload_size = pixels_.size();
        const std::uint32_t index = upload_texture(*renderer, u, false);
        // From here on the texture can be bound to an upscale at once, or have a job queued;
        // callers compare counters from before and after this call.
        tag_interface_texture(*renderer, index, key);
        return index;
    }

    // The upscaler may not exist yet, which counts as no jobs.
    std::size_t jobs() const { return renderer->hud_upscaler ? renderer->hud_upscaler->schedule.jobs.size() : 0; }

    // A cache file for an 8 x 8 texture at scale 2, with texels of its own.
    std::vector<std::uint8_t> cache_file(bool networked)
    {
        // The header is made by the renderer itself, so it holds what a load expects. Tests that
        // need a bad file change the bytes afterwards. The whole file is 60 + 16 * 16 * 4 = 1084
        // bytes.
        const HudCacheHeader header = hud_cache_header(*renderer, 2, 16, 16, networked);
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        for (std::uint32_t i = 0; i < 16 * 16 * 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(i * 7));
        return bytes;
    }

    // Runs the upscaler to the end, binds its results and writes their cache files.
    void finish_upscaling()
    {
        // Needs an upscaler, so art must have been queued before. The results are bound first;
        // binding is what leaves files waiting to be written.
        std::vector<HudResult> results = run_hud_upscaling(*renderer->hud_upscaler, true, 0);
        apply_hud_results(*renderer, results);
        // A write may have to wait for the GPU to hand over the texels, so it is polled. 200
        // attempts of 5 ms give it about a second, after which the check below fails instead of
        // the test hanging.
        for (int attempt = 0; attempt < 200 && !renderer->pending_hud_writes.empty(); ++attempt) {
            renderer->context->flush();
            flush_hud_writes(*renderer);
            if (!renderer->pending_hud_writes.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(renderer->pending_hud_writes.empty());
    }

    // A result of a claimed size for the interface texture at the index.
    HudResult result_for(std::uint32_t index, std::uint64_t bytes)
    {
        const InterfaceTexture& record = renderer->interface_textures.at(index);
        // The texture's own view is passed off as the upscale, and the byte count is whatever the
        // caller claims. The budget can thus be filled with hundreds of MiB without allocating
        // them.
        return {index, record.own_view, record.width * 2, record.height * 2, bytes, false};
    }

    TempDirectory root;
    std::vector<std::uint8_t> pixels_;
};

TEST_F(HudCacheTest, OnlyAFolderOfItsOwnTurnsTheDiskCacheOn)
{
    write_file(root / "a file", std::string_view("x"));
    fs::create_directory(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    // An empty path, a plain file and a link to a directory are refused, each leaving the
    // renderer's folder empty. The last path is accepted although neither of its two directories
    // exists yet; both are created.
    struct Case {
        fs::path path;
        bool on;
    } cases[] = {{"", false}, {root / "a file", false}, {root / "link", false}, {root / "new" / "hud-cache", true}};
    for (const Case& c : cases) {
        load_hud_cache(*renderer, c.path);
        EXPECT_EQ(renderer->hud_cache_folder, c.on ? c.path : fs::path()) << c.path;
    }
    EXPECT_TRUE(fs::is_directory(root / "new" / "hud-cache"));
    host::Digest digest(host::Digest::Algorithm::sha256);
    digest.update(renderer->program_bank->weights.span());
    // The renderer keeps the SHA-256 of the network's weights, which goes into each header, so
    // files made with other weights stop matching.
    const std::vector<std::uint8_t> expected = digest.finish();
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), renderer->hud_weights_digest.begin()));
}

TEST_F(HudCacheTest, AWholeFileOfTheExpectedHeaderIsLoadedInPlaceOfAnUpscale)
{
    const fs::path folder = root / "hud-cache";
    load_hud_cache(*renderer, folder);
    // The changed byte is an offset into the header: 12 lies in the scale, 16 in the width and 40
    // in the digest. Zero can mean none because no case alters the signature.
    struct Case {
        const char* name;
        bool networked;
        int length_change;
        std::size_t changed_byte; // 0: none
        bool loaded;
    } cases[] = {
        {"filtered", false, 0, 0, true},         {"networked", true, 0, 0, true},
        {"one byte longer", false, 1, 0, false}, {"one byte shorter", false, -1, 0, false},
        {"another scale", false, 0, 12, false},  {"other weights", false, 0, 40, false},
        {"another width", false, 0, 16, false},
    };
    std::uint64_t key = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh key for each case keeps an upscale or job of an earlier case from answering for
        // this one.
        ++key;
        std::vector<std::uint8_t> bytes = cache_file(c.networked);
        // Flipping the lowest bit gives a plausible but wrong value: scale 2 becomes 3 and width
        // 16 becomes 17.
        if (c.changed_byte)
            bytes[c.changed_byte] ^= 1;
        bytes.resize(bytes.size() + c.length_change);
        const fs::path path = folder / hud_cache_file_name(key, 2);
        write_file(path, bytes);
        // Put an hour back so that the renewed time after a load is clearly newer, whatever the
        // file system's time resolution.
        const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
        fs::last_write_time(path, old);
        const std::size_t jobs_before = jobs();
        // A copy, not a reference, since tagging the art changes the status the checks compare it
        // with.
        RendererStatus before = renderer->status;
        const std::uint32_t index = art(key);
        const InterfaceTexture& record = renderer->interface_textures.at(index);
        EXPECT_EQ(renderer->status.hud_disk_loads, before.hud_disk_loads + (c.loaded ? 1 : 0));
        EXPECT_EQ(jobs(), jobs_before + (c.loaded ? 0 : 1));
        if (!c.loaded) {
            // After a refused file the art is drawn from its own texels while its job waits.
            EXPECT_EQ(renderer->texture_views[index], record.own_view);
            continue;
        }
        EXPECT_EQ(renderer->texture_views[index], record.upscaled_view);
        EXPECT_EQ(record.upscaled_width, 16u);
        EXPECT_EQ(record.networked, c.networked);
        EXPECT_EQ(renderer->status.hud_networked, before.hud_networked + (c.networked ? 1 : 0));
        EXPECT_EQ(renderer->status.hud_filtered, before.hud_filtered + (c.networked ? 0 : 1));
        EXPECT_EQ(record.upscaled_bytes, mip_chain_bytes(16, 16));
        auto& texture = static_cast<host::gpu::Texture&>(*record.upscaled_view->resource());
        std::vector<std::uint32_t> words = texels(texture);
        // The file's texels start after the 60-byte header and must reach the texture unchanged.
        EXPECT_EQ(std::memcmp(words.data(), bytes.data() + 60, 16 * 16 * 4), 0);
        EXPECT_GT(fs::last_write_time(path), old) << "a load marks the file as recently used";
    }
    RendererStatus status;
    // Just the two accepted files count, each with its full mip chain of 1364 bytes; the five
    // refused cases are still jobs.
    EXPECT_EQ(renderer_info(*renderer, status).hud_bytes, 2 * mip_chain_bytes(16, 16));
}

TEST_F(HudCacheTest, FinishedUpscalesAreBoundAndSavedAndSavesKeepTheFolderWithinItsLimit)
{
    const fs::path folder = root / "hud-cache";
    fs::create_directory(folder);
    sparse_file(folder / hud_cache_file_name(1, 2), 200 * mib, 30);
    sparse_file(folder / hud_cache_file_name(2, 2), 200 * mib, 20);
    // The three files stop 100 bytes short of 512 MiB, so that saving one small upscale is enough
    // to pass the limit.
    sparse_file(folder / hud_cache_file_name(3, 2), 112 * mib - 100, 10);
    load_hud_cache(*renderer, folder);
    EXPECT_EQ(renderer->hud_cache_bytes, 512 * mib - 100) << "within the limit: nothing trimmed";

    const std::uint32_t index = art(0xABCDEF);
    ASSERT_EQ(jobs(), 1u);
    RendererStatus status;
    EXPECT_EQ(renderer_info(*renderer, status).hud_jobs, 1u);
    finish_upscaling();
    renderer_info(*renderer, status);
    EXPECT_EQ(status.hud_jobs, 0u);
    EXPECT_EQ(status.hud_steps, 2u) << "the fallback and the mips";
    // The fallback costs 64 units for each of the 16 x 16 output texels and the mips 4 for each:
    // 16384 + 1024.
    EXPECT_EQ(status.hud_work, 16u * 16 * 64 + 16 * 16 * 4);
    const InterfaceTexture& record = renderer->interface_textures.at(index);
    ASSERT_TRUE(record.upscaled_view);
    EXPECT_EQ(renderer->texture_views[index], record.upscaled_view);
    EXPECT_EQ(renderer->status.hud_filtered, 1u) << "this build carries no weights";
    EXPECT_EQ(renderer->status.hud_disk_saves, 1u);

    const std::vector<std::uint8_t> saved = read_file(folder / "0000000000ABCDEF-2.hud");
    ASSERT_EQ(saved.size(), 60u + 16 * 16 * 4);
    const HudCacheHeader header = hud_cache_header(*renderer, 2, 16, 16, false);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), saved.begin()));
    // The saved texels are compared with the bound texture, so the file holds what was drawn.
    std::vector<std::uint32_t> words = texels(static_cast<host::gpu::Texture&>(*record.upscaled_view->resource()));
    EXPECT_EQ(std::memcmp(words.data(), saved.data() + 60, 16 * 16 * 4), 0);

    // The save passed 512 MiB: the oldest files went until at most 384 MiB remained.
    EXPECT_FALSE(fs::exists(folder / hud_cache_file_name(1, 2)));
    EXPECT_TRUE(fs::exists(folder / hud_cache_file_name(2, 2)));
    // The new file of 1084 bytes takes the folder 984 bytes over 512 MiB. Dropping the oldest 200
    // MiB leaves a little over 312, already below 384, so the second file stays.
    EXPECT_EQ(renderer->hud_cache_bytes, 312 * mib - 100 + saved.size());

    // The same art registered again comes from the file.
    release_texture(*renderer, index);
    // Without this the retained upscale would serve the art and the file would not be read.
    refresh_hud_upscaling(*renderer); // forgets the retained upscale
    art(0xABCDEF);
    EXPECT_EQ(renderer->status.hud_disk_loads, 1u);
    EXPECT_EQ(jobs(), 0u);
}

TEST_F(HudCacheTest, PublishedFramesSpendTheirBudgetUntilTheArtIsUpscaled)
{
    load_hud_cache(*renderer, root / "hud-cache");
    const std::uint32_t index = art(0x77);
    // Each call stands for one published frame with 2 ms to spend. The loop is bounded so that an
    // upscaler making no progress fails the test instead of stalling it.
    for (int frame = 0; frame < 100 && !renderer->interface_textures.at(index).upscaled_view; ++frame)
        upscale_hud_after_publish(*renderer, 2.0);
    EXPECT_EQ(renderer->texture_views[index], renderer->interface_textures.at(index).upscaled_view);
    // 4,000,000,000 units for 2 ms means the scheduler starts from an assumed 2,000,000 units per
    // microsecond.
    EXPECT_EQ(renderer->hud_upscaler->schedule.statistics.budget, 4000000000u) << "2 ms at the first throughput";
    // Binding comes before saving, so the file needs further frames. The flush and the short sleep
    // give the GPU time to finish the copy that the write waits for.
    for (int frame = 0; frame < 200 && renderer->status.hud_disk_saves == 0; ++frame) {
        renderer->context->flush();
        upscale_hud_after_publish(*renderer, 2.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_TRUE(fs::exists(root / "hud-cache" / hud_cache_file_name(0x77, 2)));
}

// No cache folder is set here, so a reuse can come from memory alone.
TEST_F(HudCacheTest, ReleasedUpscalesAreRetainedForArtOfTheSameContent)
{
    const std::uint32_t first = art(7);
    finish_upscaling();
    // Keeps the view itself, so the later check proves the same upscale came back and not an equal
    // one made anew.
    const auto view = renderer->interface_textures.at(first).upscaled_view;
    const std::uint64_t bytes = renderer->upscaled_art_bytes;
    release_texture(*renderer, first);
    ASSERT_EQ(renderer->retained_upscales.count(7), 1u);
    EXPECT_EQ(renderer->upscaled_art_bytes, bytes) << "retained art stays counted";

    const std::uint32_t again = art(7);
    EXPECT_EQ(renderer->status.hud_reuses, 1u);
    EXPECT_EQ(renderer->texture_views[again], view);
    // Reuse moves the upscale out of the retained set to the new texture; leaving it in both would
    // count its bytes twice.
    EXPECT_TRUE(renderer->retained_upscales.empty());
    EXPECT_EQ(jobs(), 0u);

    // Art of the same content at another size cannot use it: the retained upscale goes.
    release_texture(*renderer, again);
    // Same key but 4 x 4 instead of 8 x 8. The upscale no longer fits, so its bytes leave the
    // total and the art is queued like new art.
    art(7, 4);
    EXPECT_TRUE(renderer->retained_upscales.empty());
    EXPECT_EQ(renderer->upscaled_art_bytes, 0u);
    EXPECT_EQ(jobs(), 1u);
}

TEST_F(HudCacheTest, TheBudgetEvictsRetainedArtFirstThenTheArtDrawnLongestAgo)
{
    const std::uint32_t a = art(1), b = art(2), c = art(3), d = art(4), e = art(5);
    std::vector<HudResult> results{result_for(a, 100 * mib), result_for(b, 100 * mib)};
    apply_hud_results(*renderer, results);
    EXPECT_EQ(renderer->upscaled_art_bytes, 200 * mib);
    release_texture(*renderer, a);

    // With the released art still counted, 200 + 100 MiB would pass the 256 MiB budget. Dropping
    // the retained 100 makes room, and the 56 MiB after it fill the budget exactly, which is
    // allowed.
    results = {result_for(c, 100 * mib), result_for(e, 56 * mib)};
    apply_hud_results(*renderer, results);
    EXPECT_TRUE(renderer->retained_upscales.empty()) << "the retained upscale went first";
    // Evictions count art taken from live textures; giving up a retained upscale does not add to
    // them.
    EXPECT_EQ(renderer->status.hud_evictions, 0u);
    EXPECT_EQ(renderer->upscaled_art_bytes, 256 * mib) << "the budget is full";

    // Sets the frames of last use by hand, as nothing is drawn in this test. The smallest number
    // marks the art to go first.
    renderer->texture_last_used[b] = 3;
    renderer->texture_last_used[c] = 7;
    renderer->texture_last_used[e] = 9;
    results = {result_for(d, mib)};
    apply_hud_results(*renderer, results);
    EXPECT_EQ(renderer->status.hud_evictions, 1u);
    EXPECT_FALSE(renderer->interface_textures.at(b).upscaled_view) << "drawn longest ago";
    // The evicted art must go back to its own texels, or draws would keep using the upscale that
    // was given up.
    EXPECT_EQ(renderer->texture_views[b], renderer->interface_textures.at(b).own_view);
    EXPECT_TRUE(renderer->interface_textures.at(c).upscaled_view);
    EXPECT_TRUE(renderer->interface_textures.at(d).upscaled_view);
    // One more MiB would make 257, so the 100 MiB of the art drawn longest ago go: 256 - 100 + 1 =
    // 157.
    EXPECT_EQ(renderer->upscaled_art_bytes, 157 * mib);

    // More than the whole budget: everything is given up and the result dropped.
    results = {result_for(b, 300 * mib)};
    apply_hud_results(*renderer, results);
    EXPECT_FALSE(renderer->interface_textures.at(b).upscaled_view);
    // The three remaining upscales go one after another, added to the earlier eviction. Even an
    // empty budget cannot hold 300 MiB, so the art keeps its own view and the total ends at zero.
    EXPECT_EQ(renderer->status.hud_evictions, 4u);
    EXPECT_EQ(renderer->upscaled_art_bytes, 0u);
}

} // namespace
} // namespace qorn::test
