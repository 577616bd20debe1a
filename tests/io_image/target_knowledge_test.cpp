/*
 * Checks how a size and digest are matched against a known identity, then runs the separate
 * program that turns a JSON knowledge file into C++ constants. The matching tests call the
 * function directly; the others start the program as a child process through a shared fixture and
 * judge it by exit code, printed text and the paths left in its work folder. Most inputs begin as
 * one accepted JSON text with a small piece changed, so that a refusal can be laid to that piece.
 * Later tests limit file size or memory, or send signals, and check what becomes of an earlier
 * output. The printed text and the output belong to the latest run, so they must be read before
 * the next run starts.
 */
#include "knowledge/target_knowledge.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "support/held_program.h"
#include "support/program_run.h"
#include "support/temp_directory.h"

namespace qorn {
namespace {

// A well-formed digest: 64 upper-case hexadecimal digits. The tests derive their malformed ones
// from this shape by changing the length, the case or the last digit.
const std::string digest_a(64, 'A');

// Pins the compiled-in constants and the state in which no digest is known. In that state no pair
// of size and digest may be accepted, however well the size fits.
TEST(TargetKnowledge, TheBuiltInIdentityIsIncompleteAndMatchesNothing)
{
    const TargetIdentity& identity = builtin_target_knowledge().identity;
    EXPECT_EQ(identity.title, "Tumblewick");
    EXPECT_EQ(identity.region, "US");
    EXPECT_EQ(identity.identifier_prefix, "qorn-usa-v1-");
    EXPECT_EQ(identity.image_size, 10880160u);
    // The size is that of the supported executable; its digest is the user's to add.
    EXPECT_EQ(identity.file_size, 7143424u);
    EXPECT_TRUE(identity.file_sha256.empty());
    // The telling pair is 7143424 with an empty digest: both values equal those of the identity,
    // yet the match must fail, because two empty digests prove nothing. 10880160 is there because
    // it is the image size, which must not be taken for the file size.
    for (std::uint64_t size : {0ull, 1ull, 10880160ull, 7143424ull})
        for (const std::string& digest : {std::string(), digest_a})
            EXPECT_FALSE(matches_target_identity(identity, size, digest)) << size << " " << digest;
}

// Starts from a pair that matches and then changes one part at a time, so that each refusal shows
// that this part counts.
TEST(TargetKnowledge, AnIdentityMatchesOnlyItsOwnSizeAndDigest)
{
    TargetIdentity identity;
    identity.file_size = 4096;
    identity.file_sha256 = digest_a;
    EXPECT_TRUE(matches_target_identity(identity, 4096, digest_a));
    EXPECT_FALSE(matches_target_identity(identity, 4097, digest_a));
    // The three digests differ from the stored one in the last digit, in length and in letter
    // case. A comparison of a prefix, or one that folds case, would accept at least one of them.
    EXPECT_FALSE(matches_target_identity(identity, 4096, std::string(63, 'A') + "B"));
    EXPECT_FALSE(matches_target_identity(identity, 4096, std::string(63, 'A')));
    EXPECT_FALSE(matches_target_identity(identity, 4096, std::string(64, 'a')));

    // A digest that is not 64 digits never matches, not even itself.
    identity.file_sha256 = "ABC";
    // Size and digest both equal the stored values here, so plain equality would say true. The
    // length of 64 has to be checked as a condition of its own.
    EXPECT_FALSE(matches_target_identity(identity, 4096, "ABC"));
    identity.file_sha256.clear();
    // An identity whose digest was never filled in must not match a caller that has no digest
    // either.
    EXPECT_FALSE(matches_target_identity(identity, 4096, ""));
}

// Runs the build step that turns a knowledge file into the built-in constants, as the build
// runs it, in a working folder of the test with HOME, XDG folders and TMPDIR of its own.
class KnowledgeGenerator : public testing::Test {
protected:
    // The members below are initialised before this body runs, so folder exists and work is
    // already a path; its directory is made here. Programs started later find their home, cache
    // and temporary folders in place.
    KnowledgeGenerator()
    {
        for (const char* name : {"home", "config", "cache", "data", "state", "tmp", "work"})
            std::filesystem::create_directory(folder / name);
    }

    // The environment handed to the child. Pointing these six variables into the test's folder
    // keeps files that a program puts in its home, XDG or temporary folders out of the user's own.
    std::vector<std::pair<std::string, std::string>> variables() const
    {
        return {{"HOME", (folder / "home").string()},          {"XDG_CONFIG_HOME", (folder / "config").string()},
                {"XDG_CACHE_HOME", (folder / "cache").string()}, {"XDG_DATA_HOME", (folder / "data").string()},
                {"XDG_STATE_HOME", (folder / "state").string()}, {"TMPDIR", (folder / "tmp").string()}};
    }

    // The exit code of `program` on `arguments`, or -1 when a signal ended it.
    int run_program(const std::string& program, const std::vector<std::string>& arguments)
    {
        // Both captured streams go to files in folder, outside work, so that listings of work show
        // what the step itself left there.
        return test::wait_for_program(
            test::start_program(program, arguments, variables(), {}, folder / "out.txt", messages, work));
    }

    // Runs the step with no limit on memory or file size. The arguments are passed as given, which
    // lets a test hand over empty or unusable paths.
    int run(const std::vector<std::string>& arguments) { return run_program(QORN_KNOWLEDGE_SOURCE_PATH, arguments); }

    // The step with at most `kib` KiB of address space.
    int run_bounded(std::uint64_t kib, const std::vector<std::string>& arguments)
    {
        // The word sh after the script becomes $0, the limit becomes $1, and shift drops it so
        // that "$@" is the step's path and arguments. The exec replaces the shell, so the exit
        // code is the step's own and the limit stays in force for it. ulimit -v counts in KiB, and
        // if it fails, the && keeps the step from running.
        std::vector<std::string> all = {"-c", "ulimit -v \"$1\" && shift && exec \"$@\"", "sh", std::to_string(kib),
                                        QORN_KNOWLEDGE_SOURCE_PATH};
        // The arguments must follow the step's path, because the shell takes the first word left
        // after shift as the program to execute.
        all.insert(all.end(), arguments.begin(), arguments.end());
        return run_program("/bin/sh", all);
    }

    // The step on the input and the output, for a test that holds or limits it.
    test::ChildProgram step() const
    {
        // A fresh description on each call, with no limits set: a test adds file_size_limit or
        // address_space_limit, or holds the child at a chosen call. It names the same input,
        // output and message files as generate(), so message() works after either. The caller has
        // to write the input first.
        test::ChildProgram child;
        child.program = QORN_KNOWLEDGE_SOURCE_PATH;
        child.arguments = {input.string(), output.string()};
        child.variables = variables();
        child.out = folder / "out.txt";
        child.err = messages;
        return child;
    }

    // Overwrites the input and runs the step on it, returning the exit code. The output of an
    // earlier call in the same test stays in place unless this run replaces it, so a test should
    // check for 0 before it reads the output.
    int generate(const std::string& json)
    {
        test::write_file(input, json);
        return run({input.string(), output.string()});
    }

    // What the step printed.
    std::string message()
    {
        // Reads the step's error stream as bytes, so that NULs or control characters would survive
        // into the checks of expect_refused.
        const std::vector<std::uint8_t> bytes = test::read_file(messages);
        return std::string(bytes.begin(), bytes.end());
    }

    // The step refuses `json` with one line of plain text that names the file and begins with
    // `expected`: nothing of the file's own bytes reaches it.
    void expect_refused(const std::string& json, const std::string& expected)
    {
        // A run that a signal ended gives -1 and passes this check too. The checks of the printed
        // text below are what tell a refusal from a crash.
        EXPECT_NE(generate(json), 0) << expected;
        const std::string printed = message();
        // Text of the file that a message quotes is a short excerpt.
        if (printed.size() > input.string().size() + 300) {
            // Stops here and prints 300 bytes at most, since some inputs hold a megabyte of text
            // and a step that echoed them would flood the test log.
            ADD_FAILURE() << "a message of " << printed.size() << " bytes: " << printed.substr(0, 300);
            return;
        }
        // Compares a prefix: the path, two characters for the colon and space, then the expected
        // text. A case may therefore stop early, as with "must be upper-case hexadecimal text",
        // whose full message goes on with the allowed length.
        EXPECT_EQ(printed.substr(0, input.string().size() + 2 + expected.size()), input.string() + ": " + expected)
            << printed;
        // The first newline must also be the last character, which makes the message exactly one
        // finished line.
        EXPECT_EQ(printed.find('\n'), printed.size() - 1) << printed;
        // The final newline is left out of the range, as it is not a printable character.
        // Everything before it must lie between the space and the tilde, so a control character or
        // a raw byte copied from the input fails here.
        EXPECT_TRUE(std::all_of(printed.begin(), printed.end() - 1, [](char c) { return c >= ' ' && c <= '~'; }))
            << printed;
    }

    // Builds a complete knowledge file of four lines. The size and the row lists are pasted as raw
    // JSON, so a caller can pass null, -1 or a quoted "12"; the digest and the routine are put
    // between quotes here. With the defaults and an empty digest the result is accepted, which is
    // what lets the refusal cases change one thing at a time.
    std::string target(const std::string& size, const std::string& digest, const std::string& proofs = "[]",
                       const std::string& sources = "[]", const std::string& registrations = "[]",
                       const std::string& zero_sources = "[]", const std::string& routine = "")
    {
        // The line breaks and indentation inside these literals are part of the text that the step
        // reads. Some expected messages give a line and column, so reformatting this JSON shifts
        // them.
        return R"({"format": "qorn-target-v1", "target": {"title": "Tumblewick", "region": "US",
            "identifier_prefix": "qorn-usa-v1-", "file_size": )" +
               size + R"(, "file_sha256": ")" + digest + R"(", "base_address": 65536, "image_size": 10880160,
            "entry_point": null, "kernel_thunk_address": null, "sections": []}, "dialog_scripts": [],
            "subtitle_check": {"name": null}, "static_transfer_proofs": )" +
               proofs + R"(, "table_pointer_sources": )" + sources + R"(, "callback_registration_proofs": )" +
               registrations + R"(, "zero_source_proofs": )" + zero_sources +
               R"(, "stack_record_routine": {"entry_bytes": ")" + routine + "\"}}";
    }

    // Must stay the first of these members: the paths below are built from it, and members are
    // initialised in the order of their declaration.
    test::TempDirectory folder;
    // Lies outside work, so that writing an input does not change the listings of work that the
    // tests compare.
    std::filesystem::path input = folder / "supported_target.json";
    // The working folder of the step, which holds its output.
    std::filesystem::path work = folder / "work";
    // Built from work, so it has to be declared after it. The temporary that the step writes is
    // expected beside it, under the same name with .tmp added.
    std::filesystem::path output = work / "knowledge.inc";
    // Holds the error stream of the latest run; kept outside work for the same reason as the
    // input.
    std::filesystem::path messages = folder / "messages.txt";
};

// The numbers are looked for with their u suffix and the digest with its quotes, so the test
// checks C++ literals and not just that the digits appear somewhere.
TEST_F(KnowledgeGenerator, WritesTheIdentityThatTheFileGives)
{
    // Ends the test on failure, because without a successful run there is no output worth reading
    // below.
    ASSERT_EQ(generate(target("1234567", digest_a)), 0);
    const std::vector<std::uint8_t> bytes = test::read_file(output);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("1234567u"), std::string::npos) << text;
    EXPECT_NE(text.find('"' + digest_a + '"'), std::string::npos) << text;
    EXPECT_NE(text.find("65536u"), std::string::npos) << text;
}

// Checks exit codes alone. The first call shows that an unknown size with an empty digest is
// accepted, so that the refusals after it come from the value that was changed.
TEST_F(KnowledgeGenerator, RefusesIdentitiesThatCouldNeverMatch)
{
    EXPECT_EQ(generate(target("null", "")), 0);
    EXPECT_NE(generate(target("1234567", std::string(64, 'a'))), 0);
    EXPECT_NE(generate(target("1234567", std::string(63, 'A'))), 0);
    EXPECT_NE(generate(target("-1", digest_a)), 0);
    // One more than 64 MiB: 64 * 1024 * 1024 is 67108864.
    EXPECT_NE(generate(target("67108865", digest_a)), 0);
    // The number is given as a JSON string, which must not be converted.
    EXPECT_NE(generate(target("\"12\"", digest_a)), 0);
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// A row of `fields` with `changes` made: a field named there takes its value, or is left out
// when the value is empty; a name that the row lacks is added at its end.
std::string row_of(Fields fields, const Fields& changes)
{
    // Values are raw JSON text, so a string brings its own quotes: the two characters "" set an
    // empty string, while an empty value drops the field. Changes are applied in order, and
    // leaving out works for a name that the row has; an unknown name is appended whatever its
    // value.
    for (const auto& [name, value] : changes) {
        const auto at = std::find_if(fields.begin(), fields.end(), [&](const auto& field) { return field.first == name; });
        if (at == fields.end())
            fields.emplace_back(name, value);
        else if (value.empty())
            fields.erase(at);
        else
            at->second = value;
    }
    // The row starts with the brace, so a size above 1 means that a field has been written and a
    // comma is due. The order of the fields is kept, which the tests that quote a column rely on.
    std::string row = "{";
    for (const auto& [name, text] : fields)
        row += (row.size() > 1 ? ", \"" : "\"") + name + "\": " + text;
    return row + "}";
}

// An accepted call row. Its pattern starts at the site itself, and the table runs from 0x005E5630
// to 0x005E5634, which is one entry at a stride of 4.
std::string transfer_row(const Fields& changes = {})
{
    return row_of({{"site", "\"0x0019F1C2\""}, {"pattern_address", "\"0x0019F1C2\""}, {"pattern", "\"FF13\""},
                   {"table_begin", "\"0x005E5630\""}, {"table_end", "\"0x005E5634\""}, {"stride", "4"},
                   {"jump", "false"}, {"tail", "false"}, {"slot", "\"0x00000000\""}, {"null_literals", "false"}},
                  changes);
}

// A static transfer row with one field replaced.
std::string transfer_row(const std::string& field, const std::string& value = "")
{
    // Naming the type Fields selects the overload above. With the value left at its default the
    // field is dropped from the row, which is how the missing-member case is made.
    return transfer_row(Fields{{field, value}});
}

// A registration routine's row, unless `more` makes it a site or kernel row.
std::string registration_row(const std::string& ordinal, const std::string& bytes, const std::string& count,
                             const std::string& arguments = "[5, 0, 0, 0]", const std::string& offsets = "[-1, 28, -1, -1]",
                             const Fields& more = {})
{
    // The two lists hold four entries, of which callback_count says how many are used. With a
    // count of 2 the defaults give argument 5 with offset -1, written as Callback{5u}, and
    // argument 0 with offset 28, written as Callback{0u, 28u}. The ordinal, the count and the
    // lists are raw JSON; the bytes are quoted here.
    return row_of({{"site", "\"0x00000000\""}, {"callee", "\"0x0008C1A0\""}, {"kernel_ordinal", ordinal},
                   {"argument_count", "7"}, {"entry_bytes", '"' + bytes + '"'}, {"callback_arguments", arguments},
                   {"member_offsets", offsets}, {"callback_count", count}},
                  more);
}

// Passed as the changes of registration_row together with a non-zero ordinal. With ordinal 0 the
// row would name neither a site, a routine nor a kernel service, and it is refused.
const Fields kernel_row = {{"callee", "\"0x00000000\""}};

// A zero site row of the thread record's contract, unless `more` changes it.
std::string zero_row(const std::string& witness, const std::string& witness_bytes, const std::string& site,
                     const std::string& site_bytes, const Fields& more = {})
{
    // The slot is zero, so the row describes a site, which needs a non-zero owner. As the contract
    // is true, an accepted row also needs a zero witness with empty witness bytes.
    return row_of({{"slot", "\"0x00000000\""}, {"witness", '"' + witness + '"'}, {"witness_bytes", '"' + witness_bytes + '"'},
                   {"site", '"' + site + '"'}, {"site_bytes", '"' + site_bytes + '"'}, {"owner", "\"0x003058C5\""},
                   {"thread_record_contract", "true"}},
                  more);
}

// Two rounds of accepted rows: first transfers and table sources with no routine, then
// registrations, zero sources and a routine. The expected texts hold the addresses in decimal, so
// 0x0019F1C2 in the input becomes 1700290u.
TEST_F(KnowledgeGenerator, WritesTheSuppliedProofRowsInTheirOrder)
{
    const std::string source = R"({"site": "0x009392FC", "pattern_address": "0x002CCE7F",
        "pattern": "E8EC1D0000A3FC929300", "table": "0x006C0938", "slot_source": true, "indirect": false,
        "load_site": false})";
    // The second row differs in its site, 0xFFFFFFFF, the greatest 32-bit value. It must come out
    // as 4294967295u, with no sign and no overflow.
    ASSERT_EQ(generate(target("7143424", "", "[" + transfer_row() + ", " + transfer_row("site", "\"0xFFFFFFFF\"") + "]",
                              "[" + source + "]")),
              0)
        << message();
    const std::vector<std::uint8_t> bytes = test::read_file(output);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t first = text.find("static_transfer_proofs.push_back(StaticTransferProof{1700290u, 1700290u, "
                                        "\"FF13\", 6182448u, 6182452u, 4u, false, false, 0u, false});");
    // The search text starts with the changed site, so it can match the second row alone, and its
    // position can be compared with that of the first.
    const std::size_t second = text.find("StaticTransferProof{4294967295u, 1700290u,");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_NE(text.find("table_pointer_sources.push_back(TablePointerSource{9671420u, 2936447u, "
                        "\"E8EC1D0000A3FC929300\", 7080248u, true, false, false});"),
              std::string::npos)
        << text;
    // An empty routine writes no statement for it at all, rather than one with an empty string.
    EXPECT_EQ(text.find("stack_record_routine"), std::string::npos) << text;

    // 222 digits and C3 make 224, the one length besides zero that the format takes: 112 bytes at
    // two digits each.
    const std::string routine = std::string(222, '0') + "C3";
    // The second registration is a kernel row: ordinal 255, a zero callee and empty entry bytes.
    // Its count of 1 means that one Callback is written, though the lists have four entries.
    ASSERT_EQ(generate(target("7143424", "", "[]", "[]",
                              "[" + registration_row("0", "0FB64C2404", "2") + ", " +
                                  registration_row("255", "", "1", "[5, 0, 0, 0]", "[-1, 0, 0, 0]", kernel_row) + "]",
                              "[" + zero_row("0x00000000", "", "0x003058E8", "8B8050020000") + "]", routine)),
              0)
        << message();
    const std::vector<std::uint8_t> more = test::read_file(output);
    const std::string rows(more.begin(), more.end());
    for (const std::string& row : std::vector<std::string>{
             "CallbackRegistrationProof{0u, 573856u, 0u, 7u, \"0FB64C2404\", {CallbackRegistrationProof::Callback{5u}, "
          "CallbackRegistrationProof::Callback{0u, 28u}, }}",
          "CallbackRegistrationProof{0u, 0u, 255u, 7u, \"\", {CallbackRegistrationProof::Callback{5u}, }}",
          "ZeroSourceProof{0u, 0u, \"\", 3168488u, \"8B8050020000\", 3168453u, true}",
          "stack_record_routine = StackRecordRoutine{0u, 0u, 0u, \"" + routine + "\"}"})
        EXPECT_NE(rows.find(row), std::string::npos) << row << "\n" << rows;
    // Compares a text of the first registration with one of the second, which shows that these
    // rows keep their order too.
    EXPECT_LT(rows.find("Callback{0u, 28u}"), rows.find("255u"));
}

// Each text has one wrong value, and the expected message names its place as member, row counted
// from 0, and field. An index of 1 after an accepted first row shows that the check goes on past
// the start of the list.
TEST_F(KnowledgeGenerator, RefusesProofRowsItCannotTrust)
{
    // Builds 1028 identical rows, one more than the 1027 that the message allows. Their fields are
    // well formed, so that the count is what gets refused.
    std::string many = "[";
    for (int row = 0; row < 1028; ++row)
        many += std::string(row == 0 ? "" : ", ") + R"({"site": "0x00000001", "pattern_address": "0x00000001",
            "pattern": "C3", "table": "0x00000010", "slot_source": false, "indirect": false, "load_site": true})";
    many += "]";
    // Several cases sit right beside a limit: callback counts of 0 and 5 around the range 1 to 4,
    // argument 7 where argument_count is 7 and the highest index is thus 6, and a routine of 222
    // digits, or of 224 with one in lower case.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {target("7143424", "", "[" + transfer_row() + ", " + transfer_row("pattern", "\"ff13\"") + "]"),
         "member static_transfer_proofs.1.pattern must be upper-case hexadecimal text of 1 to 65536 bytes"},
        {target("7143424", "", "[" + transfer_row("pattern", "\"FF1\"") + "]"),
         "member static_transfer_proofs.0.pattern must be upper-case hexadecimal text"},
        {target("7143424", "", "[" + transfer_row("pattern", "\"\"") + "]"),
         "member static_transfer_proofs.0.pattern must be upper-case hexadecimal text"},
        {target("7143424", "", "[" + transfer_row("site", "\"0x19F1C2\"") + "]"),
         "member static_transfer_proofs.0.site must be an address of the form 0x0001ABCD"},
        {target("7143424", "", "[" + transfer_row("table_end", "6182452") + "]"),
         "member static_transfer_proofs.0.table_end must be STRING, not NUMBER"},
        {target("7143424", "", "[" + transfer_row("slot", "\"0x0000000g\"") + "]"),
         "member static_transfer_proofs.0.slot must be an address"},
        {target("7143424", "", "[" + transfer_row("stride", "-4") + "]"),
         "member static_transfer_proofs.0.stride must be an unsigned number"},
        {target("7143424", "", "[" + transfer_row("tail", "1") + "]"),
         "member static_transfer_proofs.0.tail must be BOOLEAN, not NUMBER"},
        {target("7143424", "", "[" + transfer_row("null_literals") + "]"),
         "missing member static_transfer_proofs.0.null_literals"},
        {target("7143424", "", "[" + transfer_row() + ", 7]"), "member static_transfer_proofs.1 must be OBJECT, not NUMBER"},
        {target("7143424", "", "[" + transfer_row("pattern", "\"F{}F\"") + "]"),
         "member static_transfer_proofs.0.pattern must be upper-case hexadecimal text"},
        {target("7143424", "", "[" + transfer_row("pattern", "\"F;F\"") + "]"),
         "member static_transfer_proofs.0.pattern must be upper-case hexadecimal text"},
        {target("7143424", "", "{}"), "member static_transfer_proofs must be ARRAY, not OBJECT"},
        {target("7143424", "", "[]", many), "member table_pointer_sources must have at most 1027 rows"},
        {target("7143424", "", "[]", "[]", "[" + registration_row("0", "", "1") + "]"),
         "member callback_registration_proofs.0.entry_bytes must be upper-case hexadecimal text"},
        {target("7143424", "", "[]", "[]", "[" + registration_row("107", "C3", "1", "[5, 0, 0, 0]", "[-1, 28, -1, -1]", kernel_row) + "]"),
         "member callback_registration_proofs.0.entry_bytes must be empty in a kernel row"},
        {target("7143424", "", "[]", "[]", "[" + registration_row("0", "C3", "0") + "]"),
         "member callback_registration_proofs.0.callback_count must be 1 to 4"},
        {target("7143424", "", "[]", "[]", "[" + registration_row("0", "C3", "5") + "]"),
         "member callback_registration_proofs.0.callback_count must be an unsigned number up to 4"},
        {target("7143424", "", "[]", "[]", "[" + registration_row("0", "C3", "1", "[5, 0, 0]") + "]"),
         "member callback_registration_proofs.0.callback_arguments must have 4 entries"},
        {target("7143424", "", "[]", "[]", "[" + registration_row("0", "C3", "1", "[7, 0, 0, 0]") + "]"),
         "member callback_registration_proofs.0.callback_arguments.0 must be below argument_count"},
        {target("7143424", "", "[]", "[]", "[" + registration_row("0", "C3", "2", "[5, 5, 0, 0]", "[-1, -2, 0, 0]") + "]"),
         "member callback_registration_proofs.0.member_offsets.1 must be -1 or an offset up to 2147483647"},
        {target("7143424", "", "[]", "[]", "[]", "[" + zero_row("0x00000000", "C3", "0x003058E8", "C3") + "]"),
         "member zero_source_proofs.0.witness_bytes must be empty when witness is 0x00000000"},
        {target("7143424", "", "[]", "[]", "[]", "[" + zero_row("0x00000000", "", "0x003058E8", "") + "]"),
         "member zero_source_proofs.0.site_bytes must be upper-case hexadecimal text"},
        {target("7143424", "", "[]", "[]", "[]", "[]", std::string(222, 'A')),
         "member stack_record_routine.entry_bytes must be empty or 224 upper-case hexadecimal digits"},
        {target("7143424", "", "[]", "[]", "[]", "[]", std::string(223, 'A') + "a"),
         "member stack_record_routine.entry_bytes must be empty or 224 upper-case hexadecimal digits"},
        {R"({"format": "qorn-target-v1", "target": {"title": "Tumblewick", "region": "US",
            "identifier_prefix": "qorn-usa-v1-", "file_size": null, "file_sha256": "", "base_address": null,
            "image_size": null, "entry_point": null, "kernel_thunk_address": null, "sections": []},
            "dialog_scripts": [], "subtitle_check": {"name": null}, "static_transfer_proofs": []})",
         "missing member table_pointer_sources"},
    };
    // Starts the step once for each text. The checks do not end the test, so one run reports every
    // case that fails.
    for (const auto& [json, expected] : cases)
        expect_refused(json, expected);
}

// `text` with its one `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
    // Insists that the text to replace occurs exactly once; otherwise a case could change another
    // place, or nothing, and test something other than what it says. When it is absent, at + 1
    // wraps round to 0 and the second search finds nothing either, so just the first check fails.
    // EXPECT is used because ASSERT needs a function that returns void.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    EXPECT_EQ(text.find(from, at + 1), std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Members that the format does not have, rows that break the rules between their fields, and
// texts that are no file of the format: a reader that took only the members it knows would
// build from most of them.
TEST_F(KnowledgeGenerator, RefusesMembersAndRowsOutsideTheFormat)
{
    // The base texts of the cases: plain has an empty digest, identified a full one, and scripts
    // has one dialog script with a replacement and a fixup, so that there are nested objects to
    // add unknown members to.
    const std::string plain = target("7143424", "");
    const std::string identified = target("7143424", digest_a);
    const std::string scripts = replaced(plain, R"("dialog_scripts": [])",
                                         R"("dialog_scripts": [{"name": "scn3_e.bin", "expected_size": null,
        "expected_sha256": "", "replacements": [{"offset": 2828, "replaced_length": 0, "text": "2C", "region_end": 2858}],
        "fixups": [{"offset": 608, "value": 2855}]}])");
    // Shows that the base text is accepted; if it were not, the cases made from it could be
    // refused for a reason of its own.
    ASSERT_EQ(generate(scripts), 0) << message();
    // The closing brace is left off on purpose: the case that uses this row appends a further
    // member and the brace.
    const std::string source = R"({"site": "0x00315ED8", "pattern_address": "0x00315ED8", "pattern": "8B4804",
        "table": "0x00463570", "slot_source": false, "indirect": false, "load_site": true)";
    // The counterpart of zero_row: a row that names a slot. It has a witness with its bytes, while
    // site and owner are zero and the contract is false; the cases below break these rules one at
    // a time.
    const std::string slot_row = R"({"slot": "0x0075609C", "witness": "0x000E58B0", "witness_bytes": "8A442408",
        "site": "0x00000000", "site_bytes": "", "owner": "0x00000000", "thread_record_contract": false})";
    // These two wrap one row in the right list, since the lists of target() are told apart by
    // position alone.
    const auto registrations = [&](const std::string& row) { return target("7143424", "", "[]", "[]", "[" + row + "]"); };
    const auto zero_sources = [&](const std::string& row) { return target("7143424", "", "[]", "[]", "[]", "[" + row + "]"); };
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Members that the format does not have, at every depth.
        {plain.substr(0, plain.size() - 1) + R"(, "comment": "rows of the next release"})", "unknown member comment"},
        {replaced(plain, R"("sections": [])", R"("sections": [], "digest": "")"), "unknown member target.digest"},
        {replaced(scripts, R"("fixups": [{)", R"("shift": 1, "fixups": [{)"), "unknown member dialog_scripts.0.shift"},
        {replaced(scripts, R"("region_end": 2858)", R"("region_end": 2858, "length": 1)"),
         "unknown member dialog_scripts.0.replacements.0.length"},
        {replaced(scripts, R"("value": 2855)", R"("value": 2855, "width": 4)"),
         "unknown member dialog_scripts.0.fixups.0.width"},
        {replaced(plain, R"({"name": null})", R"({"name": null, "phrase": ""})"), "unknown member subtitle_check.phrase"},
        {target("7143424", "", "[" + transfer_row() + ", " + transfer_row("nul_literals", "true") + "]"),
         "unknown member static_transfer_proofs.1.nul_literals"},
        {target("7143424", "", "[]", "[" + source + R"(, "loads": true})" + "]"),
         "unknown member table_pointer_sources.0.loads"},
        {registrations(registration_row("0", "C3", "1", "[5, 0, 0, 0]", "[-1, 28, -1, -1]", {{"bounds", "[0, 71]"}})),
         "unknown member callback_registration_proofs.0.bounds"},
        {zero_sources(zero_row("0x00000000", "", "0x003058E8", "C3", {{"contract", "true"}})),
         "unknown member zero_source_proofs.0.contract"},
        {replaced(plain, R"({"entry_bytes": ""})", R"({"entry_bytes": "", "function": "0x0004DF40"})"),
         "unknown member stack_record_routine.function"},
        {target("7143424", "", "[" + transfer_row("jump\\nrows", "true") + "]"),
         "unknown member static_transfer_proofs.0 whose name is not a word of up to 64 letters, digits and underscores"},
        {target("7143424", "", "[" + transfer_row(std::string(64, 'n'), "true") + "]"),
         "unknown member static_transfer_proofs.0." + std::string(64, 'n')},
        {target("7143424", "", "[" + transfer_row(std::string(65, 'n'), "true") + "]"),
         "unknown member static_transfer_proofs.0 whose name is not a word of up to 64 letters, digits and underscores"},
        // The format tag, and what the file is.
        {replaced(plain, "qorn-target-v1", "qorn-target-v2"), "member format must be qorn-target-v1"},
        {replaced(plain, R"("format": "qorn-target-v1", )", ""), "missing member format"},
        {plain.substr(0, plain.size() - 1), "the file must be one JSON object"},
        {"[" + plain + "]", "the file must be one JSON object"},
        {R"("Tumble\u0000wick")", "the file must be one JSON object"},
        {replaced(plain, R"("sections": [])", R"("sections": [{"name": ".text"}])"), "member target.sections must be empty"},
        // Static transfer rows: the pattern leads to the site, and a site has rows of one kind.
        {target("7143424", "", "[" + transfer_row("pattern_address", "\"0x0019F1C3\"") + "]"),
         "member static_transfer_proofs.0.pattern_address must be at or below site"},
        {target("7143424", "", "[" + transfer_row(Fields{{"jump", "true"}, {"tail", "true"}}) + "]"),
         "member static_transfer_proofs.0.tail must be false in a jump row"},
        {target("7143424", "", "[" + transfer_row() + ", " + transfer_row("site", "\"0x0019F1C3\"") + ", " +
                                   transfer_row("tail", "true") + "]"),
         "member static_transfer_proofs.2 must be a call row like the earlier rows of its site"},
        // Registration rows name a site, a routine or a kernel service, and only kernel rows go unchecked.
        {registrations(registration_row("107", "", "1", "[5, 0, 0, 0]", "[-1, 28, -1, -1]",
                                        {{"site", "\"0x002CC83F\""}, {"callee", "\"0x00000000\""}})),
         "member callback_registration_proofs.0.kernel_ordinal must be 0 in a site row"},
        {registrations(registration_row("0", "FFD0", "1", "[5, 0, 0, 0]", "[-1, 28, -1, -1]", {{"site", "\"0x002CC83F\""}})),
         "member callback_registration_proofs.0.callee must be 0x00000000 in a site row"},
        {registrations(registration_row("107", "", "1")),
         "member callback_registration_proofs.0.callee must be 0x00000000 in a kernel row"},
        {registrations(registration_row("0", "C3", "1", "[5, 0, 0, 0]", "[-1, 28, -1, -1]", kernel_row)),
         "member callback_registration_proofs.0.callee must not be 0x00000000 when site and kernel_ordinal are 0"},
        {registrations(registration_row("0", "C3", "1", "[5, \"5\", 0, 0]")),
         "member callback_registration_proofs.0.callback_arguments.1 must be NUMBER, not STRING"},
        {registrations(registration_row("0", "C3", "1", "[5, 0, 0, 0]", "[-1, 28, -1, -2]")),
         "member callback_registration_proofs.0.member_offsets.3 must be -1 or an offset up to 2147483647"},
        // Zero-source rows name a slot or a site in its owner, and have a witness unless they
        // carry the thread record's contract.
        {zero_sources(replaced(slot_row, R"("witness": "0x000E58B0", "witness_bytes": "8A442408")",
                               R"("witness": "0x00000000", "witness_bytes": "")")),
         "member zero_source_proofs.0.witness must not be 0x00000000 without thread_record_contract"},
        {zero_sources(replaced(slot_row, R"("site": "0x00000000", "site_bytes": "")",
                               R"("site": "0x003058E8", "site_bytes": "8B8050020000")")),
         "member zero_source_proofs.0.site must be 0x00000000 in a slot row"},
        {zero_sources(replaced(slot_row, R"("owner": "0x00000000")", R"("owner": "0x003058C5")")),
         "member zero_source_proofs.0.owner must be 0x00000000 in a slot row"},
        {zero_sources(replaced(slot_row, "false}", "true}")),
         "member zero_source_proofs.0.thread_record_contract must be false in a slot row"},
        {zero_sources(zero_row("0x00000000", "", "0x00000000", "", {{"thread_record_contract", "false"}})),
         "member zero_source_proofs.0.site must not be 0x00000000 when slot is 0x00000000"},
        {zero_sources(zero_row("0x00000000", "", "0x003058E8", "8B8050020000", {{"owner", "\"0x00000000\""}})),
         "member zero_source_proofs.0.owner must not be 0x00000000 in a site row"},
        {zero_sources(zero_row("0x002D3FFF", "B900030000", "0x003058E8", "8B8050020000")),
         "member zero_source_proofs.0.witness must be 0x00000000 with thread_record_contract"},
        {zero_sources(zero_row("0x00000000", "", "0x003058E8", "8B8050020000", {{"thread_record_contract", "false"}})),
         "member zero_source_proofs.0.witness must not be 0x00000000 without thread_record_contract"},
        // Texts that are no strict JSON or nest deeper than the format, each refused with its
        // member named. A lenient reader keeps the last of two members, ends a text at a NUL and
        // skips comments, trailing commas, a byte order mark or a second object.
        {replaced(identified, R"("file_sha256": ")" + digest_a + '"', R"("file_sha256": ")" + digest_a + R"(", "file_sha256": "")"),
         "member target.file_sha256 is given twice"},
        {target("7143424", "", "[" + replaced(transfer_row(), R"("stride": 4)", R"("stride": 4, "stride": 8)") + "]"),
         "member static_transfer_proofs.0.stride is given twice"},
        {plain.substr(0, plain.size() - 1) + R"(, "rows\nnext": 1, "rows\nnext": 2})",
         "member <name that is not a word> is given twice"},
        {replaced(plain, R"("sections": [])", R"("sections": [],)"),
         "the file must be one JSON object: in member target at line 3, column 79: a comma with nothing after it"},
        {target("7143424", "", "[" + transfer_row() + ",]"),
         "the file must be one JSON object: in member static_transfer_proofs.1 at line 4, column 294: a comma with nothing "
         "after it"},
        {replaced(plain, R"("sections": [])", R"("sections": [] // none)"),
         "the file must be one JSON object: in member target at line 3, column 79: a comment, which JSON does not have"},
        {replaced(plain, R"("file_size": 7143424)", R"("file_size": /* bytes */ 7143424)"),
         "the file must be one JSON object: in member target.file_size at line 2, column 63: a comment, which JSON does not "
         "have"},
        {"\xEF\xBB\xBF" + plain, "the file must be one JSON object without a byte order mark"},
        {plain + "\n" + plain, "the file must be one JSON object with nothing after it: more at line 5, column 1"},
        {replaced(plain, R"("Tumblewick")", std::string("\"Tumble\0wick\"", 12)),
         "the file must be one JSON object: in member target.title at line 1, column 57: a NUL byte"},
        {plain + std::string("\0\n{}", 4), "the file must be one JSON object with nothing after it: a NUL byte at line 4, column 212"},
        {replaced(plain, R"("Tumblewick")", R"("Tumble\u0000wick")"), "member target.title must not hold a NUL character"},
        {target("7143424", "", "[" + transfer_row("site\\u0000", "true") + "]"),
         "member static_transfer_proofs.0 has a member name with a NUL character"},
        {replaced(plain, R"("Tumblewick")", "\"Tumble'; expected \x93\""),
         "the file must be one JSON object: in member target.title at line 1, column 69: syntax error while parsing value "
         "- invalid string: ill-formed UTF-8 byte"},
        {target("7143424", "", "[" + transfer_row("jump\nrows", "true") + "]"),
         "the file must be one JSON object: in member static_transfer_proofs.0 at line 4, column 299: syntax error while "
         "parsing object key - invalid string: control character U+000A (LF) must be escaped"},
        {replaced(plain, R"("sections": [])", R"("sections": )" + std::string(2000, '[') + std::string(2000, ']')),
         "member target.sections.0.0.0 nests deeper than the format's 5 levels"},
        // A number of a million digits is named by its first ones.
        {target(std::string(1000000, '9'), digest_a),
         "the file must be one JSON object: in member target.file_size at line 2, column 1000062: number overflow "
         "parsing '99999999999999999999...'"},
    };
    // The inputs of thousands of brackets or a million digits go through the same checks, so their
    // messages must also stay within the length bound of expect_refused.
    for (const auto& [json, expected] : cases)
        expect_refused(json, expected);
}

// The runtime corrects the first script whose name matches a read, folding case as disc names
// do, and the subtitle check needs the four letters of the name in its phrase: a script given
// twice, or a name that no read or phrase can have, would never apply.
TEST_F(KnowledgeGenerator, RefusesScriptsAndNamesThatCouldNeverApply)
{
    // The least script that is accepted, with both lists empty. The name goes between quotes
    // without escaping, so it must not hold a quote or a backslash.
    const auto script = [](const std::string& name) {
        return R"({"name": ")" + name + R"(", "expected_size": null, "expected_sha256": "", "replacements": [],
            "fixups": []})";
    };
    // Script names are given as plain text, but the subtitle name as raw JSON, so that a case can
    // pass null or the number 7.
    const auto knowledge = [&](const std::vector<std::string>& names, const std::string& subtitle_name) {
        std::string scripts;
        for (const std::string& name : names)
            scripts += (scripts.empty() ? "" : ", ") + script(name);
        // Both replacements rely on their text occurring once. The scripts inserted first cannot
        // upset the second one, as their names are quoted strings and not null.
        return replaced(replaced(target("7143424", ""), R"("dialog_scripts": [])", R"("dialog_scripts": [)" + scripts + "]"),
                        R"({"name": null})", R"({"name": )" + subtitle_name + "}");
    };
    // The two names differ by a single letter and must both be kept, so the check for repeats has
    // to compare whole names.
    ASSERT_EQ(generate(knowledge({"scn3_e.bin", "scn3u_e.bin"}, "\"Abcd\"")), 0) << message();
    const std::vector<std::uint8_t> bytes = test::read_file(output);
    const std::string text(bytes.begin(), bytes.end());
    for (const std::string written :
         {"DialogScriptPatch{\"scn3_e.bin\"", "DialogScriptPatch{\"scn3u_e.bin\"", "subtitle_check_name = \"Abcd\";"})
        EXPECT_NE(text.find(written), std::string::npos) << written << "\n" << text;
    // A null name means not known yet and is written as an empty string. An empty string in the
    // input is refused below, so the two cannot be confused.
    ASSERT_EQ(generate(knowledge({}, "null")), 0) << message();
    const std::vector<std::uint8_t> unknown = test::read_file(output);
    EXPECT_NE(std::string(unknown.begin(), unknown.end()).find("subtitle_check_name = \"\";"), std::string::npos);

    // Lengths of 0, 3 and 5 share this message. A value of another type is caught earlier and has
    // a message of its own.
    const std::string subtitle_rule = "member subtitle_check.name must be null while it is not known, or a name of 4 characters";
    // In the first case the repeat is not next to its twin, and the message must name both rows: 2
    // repeats 0. The second case differs in letter case alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {knowledge({"scn3_e.bin", "scn4_e.bin", "scn3_e.bin"}, "null"),
         "member dialog_scripts.2.name names the script of dialog_scripts.0 again"},
        {knowledge({"scn3_e.bin", "SCN3_E.bin"}, "null"), "member dialog_scripts.1.name names the script of dialog_scripts.0 again"},
        {knowledge({"scn3_e.bin", ""}, "null"), "member dialog_scripts.1.name must not be empty"},
        {knowledge({}, "\"\""), subtitle_rule},
        {knowledge({}, "\"Abc\""), subtitle_rule},
        {knowledge({}, "\"Abcde\""), subtitle_rule},
        {knowledge({}, "7"), "member subtitle_check.name must be STRING, not NUMBER"},
    };
    for (const auto& [json, expected] : cases)
        expect_refused(json, expected);
}

// Paths that name no knowledge file, or no place for the output, are answered with one line
// that names the path and the reason, before anything is written: the working folder keeps
// what it held. A device or a pipe is never read, nor is a file past the bound.
TEST_F(KnowledgeGenerator, AnswersPathsThatNameNoFileWithAMessageAndWritesNothing)
{
    // The input is well formed, so that in the cases that give a bad output path nothing but that
    // path can be the reason.
    test::write_file(input, target("7143424", ""));
    const std::filesystem::path folder_path = work / "folder";
    std::filesystem::create_directory(folder_path);
    const std::filesystem::path pipe = work / "pipe";
    // No process has the other end of this pipe open. A step that opened it in the usual blocking
    // way would wait there, so the kind of file has to be checked without such an open.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // Sparse: one byte past the bound costs no disk.
    const std::filesystem::path large = folder / "large.json";
    test::write_file(large, "{");
    // 16 * 1024 * 1024 + 1 is 16777217, the number that the message must give. The single brace
    // written before is no whole JSON object, so a step that read the file first would answer with
    // a different message.
    std::filesystem::resize_file(large, 16 * 1024 * 1024 + 1);
    const std::string in = input.string();
    const std::string out = output.string();
    // The folder named missing is not created, and the step must not create it either.
    const std::string missing = (work / "missing" / "knowledge.inc").string();
    // Each pair holds the input and output paths, then the whole message. An empty path cannot be
    // named, so those two messages say instead which argument is empty.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{folder_path.string(), out}, folder_path.string() + ": cannot read the file: it is a folder"},
        {{pipe.string(), out}, pipe.string() + ": cannot read the file: it is not a regular file"},
        {{"/dev/zero", out}, "/dev/zero: cannot read the file: it is not a regular file"},
        {{large.string(), out},
         large.string() + ": cannot read the file: its 16777217 bytes are more than the 16777216 of a knowledge file"},
        {{(work / "absent.json").string(), out},
         (work / "absent.json").string() + ": cannot open the file (No such file or directory)"},
        {{"", out}, "the input path is empty"},
        {{in, folder_path.string()}, folder_path.string() + ": cannot write the file: it is a folder"},
        {{in, pipe.string()}, pipe.string() + ": cannot write the file: it is not a regular file"},
        {{in, ""}, "the output path is empty"},
        {{in, missing}, missing + ": cannot write the file (No such file or directory)"},
    };
    // Taken after the folder and the pipe were made, so these belong to the expected listing and a
    // new file would show up as a difference.
    const std::vector<std::string> before = test::paths_below(work);
    for (const auto& [arguments, expected] : cases) {
        // Exactly 1 is asked for, not just a failure, so a run ended by a signal, which gives -1,
        // does not pass. The message is then compared whole, where expect_refused compares a
        // beginning.
        EXPECT_EQ(run(arguments), 1) << expected;
        EXPECT_EQ(message(), expected + "\n");
        EXPECT_EQ(test::paths_below(work), before) << expected;
    }
}

// A write that fails (here at the file-size limit) says why, and leaves the earlier output as
// it was and no temporary beside it.
TEST_F(KnowledgeGenerator, AFailedWriteSaysWhyAndLeavesTheEarlierOutput)
{
    // The input is accepted, so the step gets as far as writing its output before it fails.
    test::write_file(input, target("7143424", ""));
    test::write_file(output, "// earlier output\n");
    test::ChildProgram child = step();
    // Has to be smaller than the generated text, yet leave room for the error line, since a
    // file-size limit covers each file that the process writes, messages included. Going past such
    // a limit raises SIGXFSZ, whose default action ends a process; the exit code of 1 asked for
    // below needs the write to fail with an error instead.
    child.file_size_limit = 256;
    EXPECT_EQ(test::wait_for_program(test::start_child(child)), 1);
    EXPECT_EQ(message(), output.string() + ": cannot write the file (File too large)\n");
    // The listing has the earlier output alone, so the temporary must have been removed after the
    // failure.
    EXPECT_EQ(test::paths_below(work), std::vector<std::string>{"knowledge.inc"});
    const std::vector<std::uint8_t> kept = test::read_file(output);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "// earlier output\n");
}

// A stop while the temporary stands removes it and leaves the earlier output; a kill leaves
// it, and the next run writes the output all the same and takes the leftover away.
TEST_F(KnowledgeGenerator, AStopDuringTheWriteLeavesTheEarlierOutputAndAKillBlocksNoRerun)
{
    test::write_file(input, target("7143424", ""));
    // SIGKILL has to come last. Its leftover temporary would spoil the listing expected after the
    // other signals, and the run after the loop needs it in place.
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
        test::write_file(output, "// earlier output\n");
        // Holds the step at the moment when its temporary exists and the output has not been
        // replaced, so the signal lands at a known point and not by chance of timing.
        test::HeldChild child(step(), test::HeldCall::temporary_created);
        // If the step was not caught at that point, the checks below would say nothing about a
        // stop during the write, so the test ends here.
        ASSERT_TRUE(child.held()) << signal;
        // The temporary has a fixed name beside the output. That is why a later run meets the one
        // that a killed run left behind.
        EXPECT_EQ(child.named(), output.string() + ".tmp");
        child.release(signal);
        // The step must end by the signal itself, even where it removes its temporary first, so
        // that its parent can see that it was stopped.
        EXPECT_EQ(test::ending_signal_of(child.wait()), signal);
        const std::vector<std::uint8_t> kept = test::read_file(output);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "// earlier output\n") << signal;
        // A process cannot catch SIGKILL, so no removal can run, and the temporary is expected to
        // remain.
        if (signal == SIGKILL) {
            EXPECT_EQ(test::paths_below(work), (std::vector<std::string>{"knowledge.inc", "knowledge.inc.tmp"}));
        } else {
            EXPECT_EQ(test::paths_below(work), std::vector<std::string>{"knowledge.inc"}) << signal;
        }
    }
    // Runs while knowledge.inc.tmp from the killed step is still there. It must neither refuse
    // because of that file nor leave it behind.
    ASSERT_EQ(run({input.string(), output.string()}), 0) << message();
    EXPECT_EQ(test::paths_below(work), std::vector<std::string>{"knowledge.inc"});
    const std::vector<std::uint8_t> written = test::read_file(output);
    EXPECT_NE(std::string(written.begin(), written.end()).find("generated_target_knowledge()"), std::string::npos);
}

// Memory that the file needs and the step cannot have is named with the file and its size:
// under the smallest bound of its address space (in steps of 1 MiB) at which it reads a small
// file, it cannot also hold a file of 12 MiB.
TEST_F(KnowledgeGenerator, MemoryThatTheFileNeedsAndCannotHaveIsNamed)
{
#if defined(__SANITIZE_ADDRESS__)
    // Returns from the test, so nothing below runs in such a build.
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any bound here";
#endif
    test::write_file(input, target("7143424", ""));
    // Zero stands for not found yet. The loop goes up from 4 MiB in steps of 1 MiB and ends at the
    // first success, so the bound exceeds a failing one by 1 MiB, unless the very first try
    // succeeds. That leaves little to spare for a larger file.
    std::uint64_t bound = 0;
    for (std::uint64_t kib = 4 * 1024; kib <= 512 * 1024 && bound == 0; kib += 1024)
        if (run_bounded(kib, {input.string(), output.string()}) == 0)
            bound = kib;
    ASSERT_NE(bound, 0u) << "the step does not run below 512 MiB of address space";

    const std::string plain = target("7143424", "");
    // The title of 12582912 letters keeps the file below the 16777216 bytes that the step accepts,
    // so its size is not a reason to refuse it. What is left to fail is the memory to hold it.
    const std::string large = replaced(plain, R"("Tumblewick")", '"' + std::string(12 * 1024 * 1024, 'T') + '"');
    const std::filesystem::path large_input = folder / "large.json";
    test::write_file(large_input, large);
    // Writes to a name of its own, so that a partial output could not hide behind the one that the
    // search for the bound has already written.
    EXPECT_EQ(run_bounded(bound, {large_input.string(), (work / "large.inc").string()}), 1);
    EXPECT_EQ(message(), large_input.string() + ": not enough memory for the knowledge file of " +
                             std::to_string(large.size()) + " bytes\n");
    // knowledge.inc comes from the successful small run above; neither large.inc nor a temporary
    // may appear beside it.
    EXPECT_EQ(test::paths_below(work), std::vector<std::string>{"knowledge.inc"});
}

// Memory can run out at any point of the step, in the JSON reader's destructors as in its own
// messages: under every bound of its address space, from the lowest at which it starts at all
// up to the one at which it builds the file, it either writes the output or says that it has
// not enough memory (exit code 1), with the earlier output as it was and no temporary beside
// it. Each run is a child with a bound of its own, for files of 2,000 and 20,000 scripts.
TEST_F(KnowledgeGenerator, MemoryRunningOutAnywhereEndsTheStepWithItsMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves far more address space than any bound here";
#endif
    const std::string plain = target("7143424", "");
    // Here kib is the factor from KiB to bytes, because address_space_limit is set in bytes. In
    // the test above, the same name is a number of KiB for ulimit.
    constexpr std::uint64_t kib = 1024;
    // Once the step starts, the bound grows by this many bytes a run. From 4 to 512 MiB, 64 KiB
    // makes up to 8128 steps and 512 KiB up to 1016, so the larger file gets the coarser one.
    const struct {
        int scripts;
        std::uint64_t step;
    } files[] = {{2000, 64 * kib}, {20000, 512 * kib}};
    for (const auto& file : files) {
        // The index goes into each name, as two scripts of the same name would be refused. The
        // replacement and the fixup give the reader nested values to allocate for.
        std::string rows;
        for (int index = 0; index < file.scripts; ++index)
            rows += std::string(index == 0 ? "" : ", ") + R"({"name": "scn)" + std::to_string(index) +
                    R"(_e.bin", "expected_size": null, "expected_sha256": "", "replacements": [{"offset": 2828,
                    "replaced_length": 0, "text": "2C", "region_end": 2858}], "fixups": [{"offset": 608, "value": 2855}]})";
        const std::string json = replaced(plain, R"("dialog_scripts": [])", R"("dialog_scripts": [)" + rows + "]");
        test::write_file(input, json);
        // The three messages that are allowed: memory ran out with the file's size known, before
        // it was known, or while the output was written. Which one appears depends on the bound,
        // so any of them passes.
        const std::vector<std::string> said = {
            input.string() + ": not enough memory for the knowledge file of " + std::to_string(json.size()) + " bytes\n",
            input.string() + ": not enough memory to read the knowledge file\n",
            output.string() + ": cannot write the file (not enough memory)\n"};
        // One description serves all runs of this file; the limit is the only part that changes,
        // and it is set before each start.
        test::ChildProgram child = step();
        bool started = false;
        bool built = false;
        int short_of_memory = 0;
        // Steps of 64 KiB until the program starts, so that the lowest working bound is not jumped
        // over, then steps of the file's own size. The loop ends with the first successful build
        // or past 512 MiB.
        for (std::uint64_t bound = 4096 * kib; bound <= 512 * 1024 * kib && !built; bound += started ? file.step : 64 * kib) {
            const std::string name = std::to_string(file.scripts) + " scripts, " + std::to_string(bound / kib) + " KiB";
            // Written again before each run, so that an output damaged by one run cannot affect
            // the verdict on the next.
            test::write_file(output, "// earlier output\n");
            child.address_space_limit = bound;
            const int code = test::wait_for_program(test::start_child(child));
            // Below this the system's loader cannot map the program.
            if (!started && code == 127)
                continue;
            // From here on an exit code of 127 no longer counts as a failure to start; it falls
            // through to the check for 1 and fails the test.
            started = true;
            const std::vector<std::uint8_t> written = test::read_file(output);
            const std::string text(written.begin(), written.end());
            // Checked before the exit code is looked at, since a success and a failure must alike
            // leave the output and no temporary.
            EXPECT_EQ(test::paths_below(work), std::vector<std::string>{"knowledge.inc"}) << name;
            if (code == 0) {
                built = true;
                EXPECT_NE(text.find("generated_target_knowledge()"), std::string::npos) << name;
                continue;
            }
            ++short_of_memory;
            EXPECT_EQ(code, 1) << name << ": " << message();
            // The whole message has to equal one of the three texts, so one cut short because
            // memory ran out while it was being put together does not pass.
            EXPECT_NE(std::find(said.begin(), said.end(), message()), said.end()) << name << ": " << message();
            EXPECT_EQ(text, "// earlier output\n") << name;
        }
        // Without a successful build the loop would have stopped at its upper end, and the range
        // up to a working bound would not have been covered.
        EXPECT_TRUE(built) << file.scripts << " scripts are not built below 512 MiB of address space";
        // At least one run must have started and then run out of memory; otherwise the checks on
        // failing runs would not have been used at all.
        EXPECT_GT(short_of_memory, 0) << file.scripts << " scripts";
    }
}

} // namespace
} // namespace qorn
