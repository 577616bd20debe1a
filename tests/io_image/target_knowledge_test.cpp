#include "knowledge/target_knowledge.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/environment.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

const std::string digest_a(64, 'A');

TEST(TargetKnowledge, TheBuiltInIdentityIsIncompleteAndMatchesNothing)
{
    const TargetIdentity& identity = builtin_target_knowledge().identity;
    EXPECT_EQ(identity.title, "Tumblewick");
    EXPECT_EQ(identity.region, "US");
    EXPECT_EQ(identity.identifier_prefix, "qorn-usa-v1-");
    EXPECT_EQ(identity.image_size, 10880160u);
    EXPECT_FALSE(identity.file_size.has_value());
    EXPECT_TRUE(identity.file_sha256.empty());
    for (std::uint64_t size : {0ull, 1ull, 10880160ull})
        for (const std::string& digest : {std::string(), digest_a})
            EXPECT_FALSE(matches_target_identity(identity, size, digest)) << size << " " << digest;
}

TEST(TargetKnowledge, AnIdentityMatchesOnlyItsOwnSizeAndDigest)
{
    TargetIdentity identity;
    identity.file_size = 4096;
    identity.file_sha256 = digest_a;
    EXPECT_TRUE(matches_target_identity(identity, 4096, digest_a));
    EXPECT_FALSE(matches_target_identity(identity, 4097, digest_a));
    EXPECT_FALSE(matches_target_identity(identity, 4096, std::string(63, 'A') + "B"));
    EXPECT_FALSE(matches_target_identity(identity, 4096, std::string(63, 'A')));
    EXPECT_FALSE(matches_target_identity(identity, 4096, std::string(64, 'a')));

    // A digest that is not 64 digits never matches, not even itself.
    identity.file_sha256 = "ABC";
    EXPECT_FALSE(matches_target_identity(identity, 4096, "ABC"));
    identity.file_sha256.clear();
    EXPECT_FALSE(matches_target_identity(identity, 4096, ""));
}

// Runs the build step that turns a knowledge file into the built-in constants.
class KnowledgeGenerator : public testing::Test {
protected:
    int generate(const std::string& json)
    {
        test::write_file(input, json);
        const std::filesystem::path script =
            std::filesystem::path(test::required_variable("QORN_TEST_DATA")) / "../../src/knowledge/target_knowledge.cmake";
        const std::string command = "cmake -DINPUT='" + input.string() + "' -DOUTPUT='" + output.string() +
                                    "' -P '" + script.string() + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }

    std::string target(const std::string& size, const std::string& digest)
    {
        return R"({"format": "qorn-target-v1", "target": {"title": "Tumblewick", "region": "US",
            "identifier_prefix": "qorn-usa-v1-", "file_size": )" +
               size + R"(, "file_sha256": ")" + digest + R"(", "base_address": 65536, "image_size": 10880160,
            "entry_point": null, "kernel_thunk_address": null, "sections": []}, "dialog_scripts": [],
            "subtitle_check": {"name": ""}})";
    }

    test::TempDirectory folder;
    std::filesystem::path input = folder / "supported_target.json";
    std::filesystem::path output = folder / "knowledge.inc";
};

TEST_F(KnowledgeGenerator, WritesTheIdentityThatTheFileGives)
{
    ASSERT_EQ(generate(target("1234567", digest_a)), 0);
    const std::vector<std::uint8_t> bytes = test::read_file(output);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("1234567u"), std::string::npos) << text;
    EXPECT_NE(text.find('"' + digest_a + '"'), std::string::npos) << text;
    EXPECT_NE(text.find("65536u"), std::string::npos) << text;
}

TEST_F(KnowledgeGenerator, RefusesIdentitiesThatCouldNeverMatch)
{
    EXPECT_EQ(generate(target("null", "")), 0);
    EXPECT_NE(generate(target("1234567", std::string(64, 'a'))), 0);
    EXPECT_NE(generate(target("1234567", std::string(63, 'A'))), 0);
    EXPECT_NE(generate(target("-1", digest_a)), 0);
    EXPECT_NE(generate(target("67108865", digest_a)), 0);
    EXPECT_NE(generate(target("\"12\"", digest_a)), 0);
}

} // namespace
} // namespace qorn
