#include "knowledge/knowledge_source.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace qorn {
namespace {

using Json = nlohmann::ordered_json;

// The deepest the format nests: the file, a table, its row, a table of that row and its row
// (dialog_scripts.0.replacements.0).
constexpr std::size_t format_depth = 5;

bool is_word(std::string_view name)
{
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
           });
}

// A name as a path shows it: one that is no plain word could break the message over lines and
// is not repeated.
std::string shown_name(std::string_view name)
{
    return is_word(name) ? std::string(name) : std::string("<name that is not a word>");
}

std::string joined(const std::string& path, const std::string& component)
{
    return path.empty() ? component : path + "." + component;
}

// What a message names: a member, or the file for its top object.
std::string subject(const std::string& path)
{
    return path.empty() ? "the file" : "member " + path;
}

// Builds the document as nlohmann's own reader does, but with the members in file order, and
// stops at what that reader lets through: a member given twice (it keeps the last one), a NUL
// in a text, and nesting deeper than the format, which costs time and memory for nothing.
class StrictDocumentReader final : public nlohmann::json_sax<Json> {
public:
    Json root;
    // Set when the reader stopped the parse itself.
    std::string refusal;
    // Where nlohmann's reader stopped with an error: the bytes read, its message, the token it
    // read last and the member it was in then.
    std::size_t error_offset = 0;
    std::string error_text;
    std::string error_token;
    std::string error_member;
    // The top-level value has ended: whatever stops the reader now comes after it.
    bool complete = false;

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(number_integer_t value) override { return add(value); }
    bool number_unsigned(number_unsigned_t value) override { return add(value); }
    bool number_float(number_float_t value, const string_t&) override { return add(value); }
    bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

    bool string(string_t& value) override
    {
        // A text alone is no object, which the file must be.
        if (!open_containers.empty() && value.find('\0') != string_t::npos)
            return refuse("member " + position() + " must not hold a NUL character");
        return add(std::move(value));
    }

    bool start_object(std::size_t) override { return open(Json::value_t::object); }
    bool start_array(std::size_t) override { return open(Json::value_t::array); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override
    {
        Container& object = open_containers.back();
        if (name.find('\0') != string_t::npos)
            return refuse(subject(object.path) + " has a member name with a NUL character");
        if (!object.names.insert(name).second)
            return refuse("member " + joined(object.path, shown_name(name)) + " is given twice");
        object.key = std::move(name);
        object.key_pending = true;
        return true;
    }

    bool parse_error(std::size_t offset, const std::string& token, const nlohmann::detail::exception& error) override
    {
        error_offset = offset;
        error_text = error.what();
        error_token = token;
        error_member = position();
        return false;
    }

private:
    struct Container {
        Json* value;
        std::string path;
        std::unordered_set<std::string> names;
        std::string key;
        bool key_pending = false;
    };

    // The member that comes next: the key just read, the next row, or the container itself.
    std::string position() const
    {
        if (open_containers.empty())
            return "";
        const Container& inner = open_containers.back();
        if (inner.value->is_array())
            return joined(inner.path, std::to_string(inner.value->size()));
        return inner.key_pending ? joined(inner.path, shown_name(inner.key)) : inner.path;
    }

    bool refuse(std::string message)
    {
        refusal = std::move(message);
        return false;
    }

    Json* place(Json&& value)
    {
        if (open_containers.empty()) {
            root = std::move(value);
            return &root;
        }
        Container& inner = open_containers.back();
        if (inner.value->is_array()) {
            Json::array_t& rows = inner.value->get_ref<Json::array_t&>();
            rows.push_back(std::move(value));
            return &rows.back();
        }
        // Its names are known to be new, so the member joins the end without the search that
        // the map's own insertion makes through every member.
        auto& members = static_cast<Json::object_t::Container&>(inner.value->get_ref<Json::object_t&>());
        members.emplace_back(std::move(inner.key), std::move(value));
        inner.key_pending = false;
        return &members.back().second;
    }

    bool add(Json&& value)
    {
        place(std::move(value));
        complete = open_containers.empty();
        return true;
    }

    bool open(Json::value_t type)
    {
        std::string path = position();
        if (open_containers.size() == format_depth)
            return refuse(subject(path) + " nests deeper than the format's " + std::to_string(format_depth) + " levels");
        Json* value = place(Json(type));
        open_containers.push_back(Container{value, std::move(path), {}, {}, false});
        return true;
    }

    bool close()
    {
        open_containers.pop_back();
        complete = open_containers.empty();
        return true;
    }

    // Each points into its parent, which gains no member while it is open.
    std::vector<Container> open_containers;
};

std::string line_and_column(std::string_view text, std::size_t at)
{
    const std::size_t line = 1 + std::count(text.begin(), text.begin() + at, '\n');
    const std::size_t line_start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t column = line_start == std::string_view::npos || at == 0 ? at + 1 : at - line_start;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The most of the file's own text that a message quotes.
constexpr std::size_t excerpt_length = 20;

// nlohmann's reason for a syntax error, without its heading and position and without the
// token it last read, which is text of the file: any bytes, and possibly a whole long string.
// A token that the reason quotes otherwise (a number too large for any type) is cut to its
// first characters.
std::string syntax_reason(const std::string& what, const std::string& token)
{
    std::string reason = what;
    if (const std::size_t heading = reason.find(": "); heading != std::string::npos && reason.find("parse error") < heading)
        reason.erase(0, heading + 2);
    else if (const std::size_t tag = reason.find("] "); tag != std::string::npos)
        reason.erase(0, tag + 2);
    const std::string read = "; last read: '";
    if (const std::size_t from = reason.find(read + token + "'"); from != std::string::npos)
        reason.erase(from, read.size() + token.size() + 1);
    else if (const std::size_t start = reason.find(read); start != std::string::npos)
        reason.erase(start);
    if (const std::size_t quoted = reason.find("'" + token + "'"); token.size() > excerpt_length && quoted != std::string::npos)
        reason.replace(quoted + 1, token.size(), token.substr(0, excerpt_length) + "...");
    return reason;
}

// The document of `text`, strict JSON and one object: nlohmann's reader refuses comments and
// trailing commas with these settings (its defaults), but skips a byte order mark and ends
// the text at a NUL byte outside a string.
Json read_document(std::string_view text)
{
    const std::string_view object = "the file must be one JSON object";
    if (text.starts_with("\xEF\xBB\xBF"))
        throw KnowledgeFileError(std::string(object) + " without a byte order mark");
    StrictDocumentReader reader;
    const bool read = Json::sax_parse(text.begin(), text.end(), &reader, Json::input_format_t::json,
                                      /*strict=*/true, /*ignore_comments=*/false);
    if (!reader.refusal.empty())
        throw KnowledgeFileError(reader.refusal);
    if (read) {
        if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
            throw KnowledgeFileError(std::string(object) + " with nothing after it: a NUL byte at " +
                                     line_and_column(text, nul));
        if (!reader.root.is_object())
            throw KnowledgeFileError(std::string(object));
        return std::move(reader.root);
    }
    // The reader stops at the byte that it could not take.
    const std::size_t at = std::min(reader.error_offset == 0 ? 0 : reader.error_offset - 1, text.size());
    const std::string where = line_and_column(text, at);
    if (reader.complete)
        throw KnowledgeFileError(std::string(object) + " with nothing after it: more at " + where);
    std::string reason;
    const char found = at < text.size() ? text[at] : ' ';
    const std::size_t before = at == 0 ? std::string_view::npos : text.find_last_not_of(" \t\r\n", at - 1);
    const bool after_comma = before != std::string_view::npos && text[before] == ',';
    if (at < text.size() && found == '\0')
        reason = "a NUL byte";
    else if (found == '/')
        reason = "a comment, which JSON does not have";
    else if ((found == '}' || found == ']') && after_comma)
        reason = "a comma with nothing after it";
    else
        reason = syntax_reason(reader.error_text, reader.error_token);
    const std::string member = reader.error_member.empty() ? "" : " in member " + reader.error_member;
    throw KnowledgeFileError(std::string(object) + ":" + member + " at " + where + ": " + reason);
}

enum class Kind { null, boolean, number, string, array, object };

Kind kind_of(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return Kind::null;
    case Json::value_t::boolean: return Kind::boolean;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return Kind::number;
    case Json::value_t::string: return Kind::string;
    case Json::value_t::array: return Kind::array;
    default: return Kind::object;
    }
}

const char* kind_name(Kind kind)
{
    switch (kind) {
    case Kind::null: return "NULL";
    case Kind::boolean: return "BOOLEAN";
    case Kind::number: return "NUMBER";
    case Kind::string: return "STRING";
    case Kind::array: return "ARRAY";
    case Kind::object: return "OBJECT";
    }
    return "";
}

// A member of the document with the path that messages name it by.
struct Member {
    const Json& value;
    std::string path;

    [[noreturn]] void fail(const std::string& reason) const { throw KnowledgeFileError("member " + path + " " + reason); }

    void require(Kind kind) const
    {
        if (kind_of(value) != kind)
            fail(std::string("must be ") + kind_name(kind) + ", not " + kind_name(kind_of(value)));
    }

    // The member `name` of this object, which the format requires.
    Member operator[](const std::string& name) const
    {
        const auto found = value.find(name);
        if (found == value.end())
            throw KnowledgeFileError("missing member " + joined(path, name));
        return {*found, joined(path, name)};
    }

    Member operator[](std::size_t index) const { return {value[index], joined(path, std::to_string(index))}; }

    const std::string& text() const
    {
        require(Kind::string);
        return value.get_ref<const std::string&>();
    }

    // An object whose members are all of the format: a misspelt member beside the right one
    // would otherwise be ignored.
    void check_members(std::initializer_list<std::string_view> allowed) const
    {
        require(Kind::object);
        for (const auto& [name, member] : value.get_ref<const Json::object_t&>()) {
            if (std::find(allowed.begin(), allowed.end(), name) != allowed.end())
                continue;
            if (is_word(name))
                throw KnowledgeFileError("unknown member " + joined(path, name));
            throw KnowledgeFileError("unknown member " + path + (path.empty() ? "" : " ") +
                                     "whose name is not a word of up to 64 letters, digits and underscores");
        }
    }
};

constexpr std::uint64_t u32_limit = 4294967295u;

std::uint64_t unsigned_value(const Member& member, std::uint64_t limit)
{
    member.require(Kind::number);
    if (!member.value.is_number_unsigned() || member.value.get<std::uint64_t>() > limit)
        member.fail("must be an unsigned number up to " + std::to_string(limit));
    return member.value.get<std::uint64_t>();
}

enum class Nullable { no, yes };

// An unsigned literal, or std::nullopt for a null where the member may be null.
std::string unsigned_literal(const Member& member, std::uint64_t limit, Nullable nullable = Nullable::no)
{
    if (nullable == Nullable::yes && member.value.is_null())
        return "std::nullopt";
    return std::to_string(unsigned_value(member, limit)) + "u";
}

bool all_of_text(const std::string& text, const char* allowed)
{
    return text.find_first_not_of(allowed) == std::string::npos;
}

constexpr const char* upper_hex = "0123456789ABCDEF";

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

// A C++ string literal of plain printable text.
std::string text_literal(const Member& member)
{
    const std::string& text = member.text();
    if (std::any_of(text.begin(), text.end(), [](char c) { return c < ' ' || c > '~' || c == '"' || c == '\\'; }))
        member.fail("must be printable ASCII without quotes or backslashes");
    return quoted(text);
}

std::string digest_literal(const Member& member)
{
    const std::string& text = member.text();
    if (!all_of_text(text, upper_hex))
        member.fail("must be empty or upper-case hexadecimal digits");
    if (!text.empty() && text.size() != 64)
        member.fail("must be empty or 64 hexadecimal digits");
    return quoted(text);
}

// Hexadecimal byte text to a brace list of bytes.
std::string bytes_literal(const Member& member)
{
    const std::string& text = member.text();
    if (text.size() % 2 != 0 || !all_of_text(text, "0123456789ABCDEFabcdef"))
        member.fail("must be hexadecimal byte text");
    std::string list;
    for (std::size_t at = 0; at < text.size(); at += 2)
        list += (list.empty() ? "0x" : ", 0x") + text.substr(at, 2);
    return "{" + list + "}";
}

// A guest address, written as in the tool's reports: "0x" and eight upper-case digits.
std::uint32_t address_value(const Member& member)
{
    const std::string& text = member.text();
    if (text.size() != 10 || !text.starts_with("0x") || !all_of_text(text.substr(2), upper_hex))
        member.fail("must be an address of the form 0x0001ABCD");
    return static_cast<std::uint32_t>(std::stoul(text.substr(2), nullptr, 16));
}

std::string address_literal(std::uint32_t address)
{
    return std::to_string(address) + "u";
}

// The expected bytes of a proof row: upper-case hexadecimal text of 1 to 65536 bytes, the most
// that the analysis reads at once.
std::string pattern_literal(const Member& member)
{
    const std::string& text = member.text();
    if (text.empty() || text.size() % 2 != 0 || text.size() > 131072 || !all_of_text(text, upper_hex))
        member.fail("must be upper-case hexadecimal text of 1 to 65536 bytes");
    return quoted(text);
}

// Expected bytes that a row has exactly when `present` is set, and that are empty otherwise.
std::string optional_pattern_literal(const Member& member, bool present, const std::string& why)
{
    const std::string& text = member.text();
    if (present)
        return pattern_literal(member);
    if (!text.empty())
        member.fail("must be empty " + why);
    return "\"\"";
}

bool flag_value(const Member& member)
{
    member.require(Kind::boolean);
    return member.value.get<bool>();
}

const char* flag_literal(bool flag)
{
    return flag ? "true" : "false";
}

// The rows of a proof table that the file supplies, each an object, at most `limit` of them,
// each turned into its C++ by `read_row`.
template <typename RowReader>
std::string proof_rows(const Member& file, const std::string& table, std::size_t limit, RowReader read_row)
{
    const Member rows = file[table];
    rows.require(Kind::array);
    if (rows.value.size() > limit)
        rows.fail("must have at most " + std::to_string(limit) + " rows");
    std::string text;
    for (std::size_t index = 0; index < rows.value.size(); ++index) {
        const Member row = rows[index];
        row.require(Kind::object);
        text += "    knowledge.recovery." + table + ".push_back(" + read_row(row) + ");\n";
    }
    return text;
}

// The rows of one site are all of one kind: jump, tail or call rows.
std::string static_transfer_proof(const Member& row, std::map<std::uint32_t, std::string>& site_kinds)
{
    row.check_members(
        {"site", "pattern_address", "pattern", "table_begin", "table_end", "stride", "jump", "tail", "slot", "null_literals"});
    const std::uint32_t site = address_value(row["site"]);
    const std::uint32_t pattern_address = address_value(row["pattern_address"]);
    if (pattern_address > site)
        row["pattern_address"].fail("must be at or below site");
    const std::string pattern = pattern_literal(row["pattern"]);
    const std::uint32_t table_begin = address_value(row["table_begin"]);
    const std::uint32_t table_end = address_value(row["table_end"]);
    const std::string stride = unsigned_literal(row["stride"], u32_limit);
    const bool jump = flag_value(row["jump"]);
    const bool tail = flag_value(row["tail"]);
    if (jump && tail)
        row["tail"].fail("must be false in a jump row");
    const std::string kind = jump ? "jump" : tail ? "tail" : "call";
    const auto [earlier, first] = site_kinds.emplace(site, kind);
    if (!first && earlier->second != kind)
        row.fail("must be a " + earlier->second + " row like the earlier rows of its site");
    const std::uint32_t slot = address_value(row["slot"]);
    const bool null_literals = flag_value(row["null_literals"]);
    return "StaticTransferProof{" + address_literal(site) + ", " + address_literal(pattern_address) + ", " + pattern +
           ", " + address_literal(table_begin) + ", " + address_literal(table_end) + ", " + stride + ", " +
           flag_literal(jump) + ", " + flag_literal(tail) + ", " + address_literal(slot) + ", " +
           flag_literal(null_literals) + "}";
}

std::string table_pointer_source(const Member& row)
{
    row.check_members({"site", "pattern_address", "pattern", "table", "slot_source", "indirect", "load_site"});
    const std::uint32_t site = address_value(row["site"]);
    const std::uint32_t pattern_address = address_value(row["pattern_address"]);
    const std::string pattern = pattern_literal(row["pattern"]);
    const std::uint32_t table = address_value(row["table"]);
    const bool slot_source = flag_value(row["slot_source"]);
    const bool indirect = flag_value(row["indirect"]);
    const bool load_site = flag_value(row["load_site"]);
    return "TablePointerSource{" + address_literal(site) + ", " + address_literal(pattern_address) + ", " + pattern +
           ", " + address_literal(table) + ", " + flag_literal(slot_source) + ", " + flag_literal(indirect) + ", " +
           flag_literal(load_site) + "}";
}

std::string callback_registration_proof(const Member& row)
{
    row.check_members({"site", "callee", "kernel_ordinal", "argument_count", "entry_bytes", "callback_arguments",
                       "member_offsets", "callback_count"});
    const std::uint32_t site = address_value(row["site"]);
    const std::uint32_t callee = address_value(row["callee"]);
    const std::uint64_t ordinal = unsigned_value(row["kernel_ordinal"], 65535);
    // A row names one indirect call by its site, a routine by its entry or a kernel service by
    // its ordinal. Kernel services are known by their ordinal alone; the bytes at a site or a
    // routine are checked before the row is used.
    if (site != 0) {
        if (callee != 0)
            row["callee"].fail("must be 0x00000000 in a site row");
        if (ordinal != 0)
            row["kernel_ordinal"].fail("must be 0 in a site row");
    } else if (ordinal != 0) {
        if (callee != 0)
            row["callee"].fail("must be 0x00000000 in a kernel row");
    } else if (callee == 0) {
        row["callee"].fail("must not be 0x00000000 when site and kernel_ordinal are 0");
    }
    const std::uint64_t arguments = unsigned_value(row["argument_count"], u32_limit);
    const std::string entry_bytes = ordinal == 0 ? pattern_literal(row["entry_bytes"])
                                                 : optional_pattern_literal(row["entry_bytes"], false, "in a kernel row");
    const std::uint64_t count = unsigned_value(row["callback_count"], 4);
    if (count == 0)
        row["callback_count"].fail("must be 1 to 4");
    const Member listed_arguments = row["callback_arguments"];
    listed_arguments.require(Kind::array);
    const Member offsets = row["member_offsets"];
    offsets.require(Kind::array);
    for (const Member& listed : {listed_arguments, offsets})
        if (listed.value.size() != 4)
            listed.fail("must have 4 entries");
    // The entries past callback_count are not used, but they still have their types.
    std::string callbacks;
    for (std::size_t entry = 0; entry < 4; ++entry) {
        const Member argument_member = listed_arguments[entry];
        const std::uint64_t argument = unsigned_value(argument_member, u32_limit);
        if (entry < count && argument >= arguments)
            argument_member.fail("must be below argument_count");
        // -1: the argument is the callback (the row's default); else the offset of a member.
        const Member offset = offsets[entry];
        offset.require(Kind::number);
        const bool is_callback = offset.value.is_number_integer() && !offset.value.is_number_unsigned() &&
                                 offset.value.get<std::int64_t>() == -1;
        if (!is_callback && (!offset.value.is_number_unsigned() || offset.value.get<std::uint64_t>() > 2147483647))
            offset.fail("must be -1 or an offset up to 2147483647");
        if (entry < count && is_callback)
            callbacks += "CallbackRegistrationProof::Callback{" + std::to_string(argument) + "u}, ";
        else if (entry < count)
            callbacks += "CallbackRegistrationProof::Callback{" + std::to_string(argument) + "u, " +
                         std::to_string(offset.value.get<std::uint64_t>()) + "u}, ";
    }
    return "CallbackRegistrationProof{" + address_literal(site) + ", " + address_literal(callee) + ", " +
           std::to_string(ordinal) + "u, " + std::to_string(arguments) + "u, " + entry_bytes + ", {" + callbacks + "}}";
}

std::string zero_source_proof(const Member& row)
{
    row.check_members({"slot", "witness", "witness_bytes", "site", "site_bytes", "owner", "thread_record_contract"});
    const std::uint32_t slot = address_value(row["slot"]);
    const std::uint32_t witness = address_value(row["witness"]);
    const std::string witness_bytes =
        optional_pattern_literal(row["witness_bytes"], witness != 0, "when witness is 0x00000000");
    const std::uint32_t site = address_value(row["site"]);
    const std::string site_bytes = optional_pattern_literal(row["site_bytes"], site != 0, "when site is 0x00000000");
    const std::uint32_t owner = address_value(row["owner"]);
    const bool contract = flag_value(row["thread_record_contract"]);
    // A row names a global slot or a zero site in its owner. Only the callback member of the
    // thread's record, read at a site, is zero without a witness in the executable.
    if (slot != 0) {
        if (site != 0)
            row["site"].fail("must be 0x00000000 in a slot row");
        if (owner != 0)
            row["owner"].fail("must be 0x00000000 in a slot row");
        if (contract)
            row["thread_record_contract"].fail("must be false in a slot row");
    } else if (site == 0) {
        row["site"].fail("must not be 0x00000000 when slot is 0x00000000");
    } else if (owner == 0) {
        row["owner"].fail("must not be 0x00000000 in a site row");
    }
    if (contract && witness != 0)
        row["witness"].fail("must be 0x00000000 with thread_record_contract");
    if (!contract && witness == 0)
        row["witness"].fail("must not be 0x00000000 without thread_record_contract");
    return "ZeroSourceProof{" + address_literal(slot) + ", " + address_literal(witness) + ", " + witness_bytes + ", " +
           address_literal(site) + ", " + site_bytes + ", " + address_literal(owner) + ", " + flag_literal(contract) + "}";
}

// Disc names are equal as tolower folds them in the C locale, and so are a read's name and a
// script's when the runtime looks for its corrections.
std::string folded_name(std::string name)
{
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The members are read one statement at a time, so that the first fault in file order is the
// one named. `earlier` are the folded names of the scripts before this one with their paths:
// the runtime corrects a read with the first script of its name, and a second would never apply.
std::string dialog_script_patch(const Member& script, std::map<std::string, std::string>& earlier)
{
    script.check_members({"name", "expected_size", "expected_sha256", "replacements", "fixups"});
    const Member name_member = script["name"];
    const std::string name = text_literal(name_member);
    if (name_member.text().empty())
        name_member.fail("must not be empty");
    if (const auto [first, added] = earlier.emplace(folded_name(name_member.text()), script.path); !added)
        name_member.fail("names the script of " + first->second + " again");
    const std::string size = unsigned_literal(script["expected_size"], u32_limit, Nullable::yes);
    const std::string sha256 = digest_literal(script["expected_sha256"]);
    std::string text = "    knowledge.dialog_script_patches.push_back(DialogScriptPatch{" + name + ", " + size + ", " +
                       sha256 + ",\n        {";
    const Member replacements = script["replacements"];
    replacements.require(Kind::array);
    for (std::size_t index = 0; index < replacements.value.size(); ++index) {
        const Member row = replacements[index];
        row.check_members({"offset", "replaced_length", "text", "region_end"});
        const std::string offset = unsigned_literal(row["offset"], u32_limit);
        const std::string replaced = unsigned_literal(row["replaced_length"], u32_limit);
        const std::string bytes = bytes_literal(row["text"]);
        const std::string region_end = unsigned_literal(row["region_end"], u32_limit);
        text += "\n         DialogScriptReplacement{" + offset + ", " + replaced + ", " + bytes + ", " + region_end + "},";
    }
    text += "},\n        {";
    const Member fixups = script["fixups"];
    fixups.require(Kind::array);
    for (std::size_t index = 0; index < fixups.value.size(); ++index) {
        const Member row = fixups[index];
        row.check_members({"offset", "value"});
        const std::string offset = unsigned_literal(row["offset"], u32_limit);
        const std::string value = unsigned_literal(row["value"], u32_limit);
        text += "DialogScriptFixup{" + offset + ", " + value + "}, ";
    }
    return text + "}});\n";
}

} // namespace

std::string knowledge_source_text(std::string_view file_text)
{
    const Json document = read_document(file_text);
    const Member file{document, ""};
    file.check_members({"format", "target", "dialog_scripts", "subtitle_check", "static_transfer_proofs",
                        "table_pointer_sources", "callback_registration_proofs", "zero_source_proofs",
                        "stack_record_routine"});
    const Member format = file["format"];
    if (format.text() != "qorn-target-v1")
        format.fail("must be qorn-target-v1");

    const Member target = file["target"];
    target.check_members({"title", "region", "identifier_prefix", "file_size", "file_sha256", "base_address",
                          "image_size", "entry_point", "kernel_thunk_address", "sections"});
    const std::string title = text_literal(target["title"]);
    const std::string region = text_literal(target["region"]);
    const std::string prefix = text_literal(target["identifier_prefix"]);
    // The size of an executable that the loader accepts is far below 2^53.
    const std::string file_size = unsigned_literal(target["file_size"], 67108864, Nullable::yes);
    const std::string file_sha256 = digest_literal(target["file_sha256"]);
    const std::string base_address = unsigned_literal(target["base_address"], u32_limit, Nullable::yes);
    const std::string image_size = unsigned_literal(target["image_size"], u32_limit, Nullable::yes);
    const std::string entry_point = unsigned_literal(target["entry_point"], u32_limit, Nullable::yes);
    const std::string thunks = unsigned_literal(target["kernel_thunk_address"], u32_limit, Nullable::yes);
    // No part of the build reads the executable's sections from here: a section listed would be
    // taken for known and be ignored.
    const Member sections = target["sections"];
    sections.require(Kind::array);
    if (!sections.value.empty())
        sections.fail("must be empty");

    std::string text = "// Generated from knowledge/supported_target.json by src/knowledge/knowledge_source.cpp.\n";
    text += "TargetKnowledge generated_target_knowledge() {\n";
    text += "    TargetKnowledge knowledge;\n";
    text += "    knowledge.identity = TargetIdentity{" + title + ", " + region + ", " + prefix + ", " + file_size + ",\n";
    text += "        " + file_sha256 + ", " + base_address + ", " + image_size + ", " + entry_point + ", " + thunks + "};\n";

    const Member scripts = file["dialog_scripts"];
    scripts.require(Kind::array);
    std::map<std::string, std::string> script_names;
    for (std::size_t index = 0; index < scripts.value.size(); ++index)
        text += dialog_script_patch(scripts[index], script_names);

    // The phrase of the subtitle check is "forget", a space, the character's name and "!", 12
    // bytes as the disc holds it.
    const Member subtitle_check = file["subtitle_check"];
    subtitle_check.check_members({"name"});
    const Member subtitle_name = subtitle_check["name"];
    std::string subtitle_literal = "\"\"";
    if (!subtitle_name.value.is_null()) {
        subtitle_literal = text_literal(subtitle_name);
        if (subtitle_name.text().size() != 4)
            subtitle_name.fail("must be null while it is not known, or a name of 4 characters");
    }
    text += "    knowledge.subtitle_check_name = " + subtitle_literal + ";\n";

    // The proof rows that come with the executable, in their table order; the analysis uses them
    // after the rows compiled into the tool. The whole tables have 2810 and 1047 rows, of which
    // the tool compiles in 17 and 20.
    std::map<std::uint32_t, std::string> site_kinds;
    text += proof_rows(file, "static_transfer_proofs", 2793,
                       [&](const Member& row) { return static_transfer_proof(row, site_kinds); });
    text += proof_rows(file, "table_pointer_sources", 1027, table_pointer_source);
    // Of the 66 registration and 124 zero-source rows, the tool compiles in the 13 and 13 whose
    // bytes it knows.
    text += proof_rows(file, "callback_registration_proofs", 53, callback_registration_proof);
    text += proof_rows(file, "zero_source_proofs", 111, zero_source_proof);

    // The stack record routine's place and bounds are compiled in; its 112 bytes come with the
    // executable, and while they are empty the routine is not known.
    const Member routine = file["stack_record_routine"];
    routine.check_members({"entry_bytes"});
    const Member entry_bytes = routine["entry_bytes"];
    const std::string& bytes = entry_bytes.text();
    if (!bytes.empty()) {
        if (bytes.size() != 224 || !all_of_text(bytes, upper_hex))
            entry_bytes.fail("must be empty or 224 upper-case hexadecimal digits");
        text += "    knowledge.recovery.stack_record_routine = StackRecordRoutine{0u, 0u, 0u, \"" + bytes + "\"};\n";
    }
    return text + "    return knowledge;\n}\n";
}

} // namespace qorn
