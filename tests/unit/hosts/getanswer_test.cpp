// The answer parser against replies written byte by byte: what it accepts, what it
// passes over (and which warnings that logs), and where it fails.
#include "lookup/thread_record.h"
#include "support/message_builder.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace dnsstub;

using namespace message_builder;

namespace {

// The table test checks this id on each recorded event, so a warning logged under another id fails
// even when its text is right.
constexpr std::uint32_t INFO_EVENT_ID = 0x40000003;

// One reply and what the parser must make of it. The defaults describe an A query on a whole reply
// that fails in silence, so a case names just what differs. Lists left empty are still compared: a
// case without .warnings asserts that nothing was logged.
struct parse_case {
    // Shown by SCOPED_TRACE and PrintTo, so it should tell the case apart from its neighbours.
    const char *note;
    bytes message;
    int qtype = TYPE_A;
    // Adds RESOPT_INET6. The entry is still set up for the family of qtype, so on an A query the
    // change to 16-byte addresses has to come from the parser.
    bool inet6 = false;
    bool cut_to_fit = false;              // the exchange cut a longer TCP reply to the buffer
    std::optional<std::string> name = {}; // none: the parse must fail with WSANO_RECOVERY
    // Compared in order. In a chain alpha -> beta -> gamma the owners alpha and beta are the
    // aliases and the last name is h_name.
    std::vector<std::string> aliases = {};
    // Raw address bytes in the order of the reply, 4 or 16 each. The length of the first one also
    // sets the h_length and h_addrtype the test expects.
    std::vector<bytes> addresses = {};
    // The full texts in the order they are logged, checked for failing parses too.
    std::vector<std::string> warnings = {};
    bool random_case = false; // RES_OPTIONS randomcase
};

// GoogleTest finds this by overload and prints the note for a parameter instead of dumping the
// bytes of the struct.
void PrintTo(const parse_case &c, std::ostream *os) { *os << c.note; }

bytes v4(std::uint8_t last) { return {192, 0, 2, last}; }
// 2001:db8::last, 16 bytes in network order.
bytes v6(std::uint8_t last) {
    return {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, last};
}
// ::ffff:192.0.2.last: ten zero bytes, two of 0xFF, then the same four bytes v4(last) gives. An A
// record read with inet6 must come out in this form.
bytes mapped(std::uint8_t last) {
    return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, last};
}

// Compared for equality, so letter case, quotes and spacing count. Here `asked` is the bare name
// the parser was looking for at that record, which after a CNAME is its target.
std::string asked_for(const std::string &asked, const std::string &got) {
    return "gethostby*.getanswer: asked for \"" + asked + "\", got \"" + got + "\"";
}
// Here `asked` holds name, class and type together, as in "host.example IN A", and the name stays
// the one in the question even after a CNAME.
std::string got_type(const std::string &asked, const std::string &type) {
    return "gethostby*.getanswer: asked for \"" + asked + "\", got type \"" + type + "\"";
}

// A reply whose header says ANCOUNT but whose body is cut to `keep` bytes.
bytes cut(bytes message, std::size_t keep) {
    // The counts in the header stay as they were, which is what makes the body too short for them.
    // `keep` must not exceed the size: resize would then append zero bytes and the message would
    // grow instead.
    message.resize(keep);
    return message;
}

// A reply to a query for host.example, compressed as servers send it: the owner of the
// answer is a pointer to the question name at offset 12.
const bytes compressed_reply = {
    0xAB, 0xCD,                                        // ID
    0x85, 0x80,                                        // QR AA RD, RA, RCODE 0
    0x00, 0x01,                                        // QDCOUNT 1
    0x00, 0x02,                                        // ANCOUNT 2
    0x00, 0x00, 0x00, 0x00,                            // NSCOUNT, ARCOUNT
    4,    'h',  'o',  's',  't',                       // question name at offset 12: "host"
    7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',  0, //   ".example", root
    0x00, 0x01, 0x00, 0x01,                            // QTYPE A, QCLASS IN
    0xC0, 0x0C,                                        // owner: pointer to offset 12
    0x00, 0x01, 0x00, 0x01,                            // TYPE A, CLASS IN
    0x00, 0x00, 0x0E, 0x10,                            // TTL 3600
    0x00, 0x04, 192,  0,    2,    7,                   // RDLENGTH 4, 192.0.2.7
    0xC0, 0x0C,                                        // owner: the same pointer
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x0E, 0x10,    //
    0x00, 0x04, 192,  0,    2,    8,                   // 192.0.2.8
};

// The owner of the second answer points at itself: a loop the expander must refuse.
const bytes looping_owner_reply = {
    0x00, 0x01, 0x81, 0x80, 0x00, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, // header
    1,    'h',  0,                                  // question name "h" at offset 12
    0x00, 0x01, 0x00, 0x01,                         // QTYPE A, QCLASS IN
    0xC0, 0x0C,                                     // offset 19: owner -> "h"
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, // A IN TTL 60
    0x00, 0x04, 10,   0,    0,    1,                // 10.0.0.1
    0xC0, 0x23,                                     // offset 35: owner -> offset 35
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, //
    0x00, 0x04, 10,   0,    0,    2,                //
};

// Records for one owner whose last address bytes run 1, 2, 3 and so on, so a result shows which
// records were kept and in what order. The byte wraps past 255, so a count up to 255 keeps the
// addresses distinct.
std::vector<bytes> many_a(int count) {
    std::vector<bytes> out;
    for (int i = 0; i < count; ++i)
        out.push_back(a("host.example", static_cast<std::uint8_t>(i + 1)));
    return out;
}

// The same numbering as many_a, so addresses_1_to(34) is what must remain of many_a(40) when the
// first 34 are kept.
std::vector<bytes> addresses_1_to(int count) {
    std::vector<bytes> out;
    for (int i = 0; i < count; ++i)
        out.push_back(v4(static_cast<std::uint8_t>(i + 1)));
    return out;
}

// c0 -> c1 -> ... -> c40, then an A record for c34, the target of the 34th CNAME.
bytes forty_cnames() {
    // Record i says c<i> -> c<i+1>. After 34 of them (i = 0 to 33) the name looked for is c34. The
    // last six, c34 -> c35 up to c39 -> c40, must be passed over without moving that name on.
    std::vector<bytes> answers;
    for (int i = 0; i < 40; ++i)
        answers.push_back(
            cname("c" + std::to_string(i) + ".example", "c" + std::to_string(i + 1) + ".example"));
    // Its owner matches just when the walk stopped following at c34. Had the parser followed all
    // forty, it would look for c40 here, log a warning and find no address.
    answers.push_back(a("c34.example", 1));
    return reply("c0.example", answers);
}

// The owners of the first `count` CNAMEs: c_aliases(34) is c0 to c33, and c34 is absent because it
// ends up as h_name.
std::vector<std::string> c_aliases(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
        out.push_back("c" + std::to_string(i) + ".example");
    return out;
}

// Every successful case lists at least one address: a reply that yields aliases alone, such as the
// one with CNAME records only, must fail. Several cases put a good record after a skipped or bad
// one. If it appears in the result the walk went on, and if it is missing the walk ended there.
std::vector<parse_case> parse_cases() {
    // The two sides of the length limit: 62 characters are accepted and 63 refused. The longer
    // name is also used as a CNAME target and as a CNAME owner, where it ends the walk but leaves
    // the address already read in place.
    const std::string q62 = name_of_length(62);
    const std::string q63 = name_of_length(63);
    // The cut sums follow the layout: 12 bytes of header, 18 of question for host.example (name
    // 14, type and class 4), then 28 for each A record (owner 14, fixed fields 10, address 4). So
    // 12 + 18 + 2 * 28 + 14 + 9 = 109 stops one byte short of the third record's fixed fields, and
    // 12 + 18 + 28 + 26 = 84 leaves two of the second record's four address bytes. Both lengths
    // appear twice, failing as whole replies and succeeding with cut_to_fit.
    return {
        // The question holds the caller's spelling once the exchange put it back.
        {.note = "random case: an owner spelt out in another case takes the question's",
         .message = reply("Host.Example", {a("hOST.eXAMPLE", 1)}),
         .name = "Host.Example",
         .addresses = {v4(1)},
         .random_case = true},
        {.note = "without random case the first owner's case stays",
         .message = reply("Host.Example", {a("hOST.eXAMPLE", 1)}),
         .name = "hOST.eXAMPLE",
         .addresses = {v4(1)}},
        {.note = "random case: a CNAME owner in another case, the target as it came",
         .message = reply("Host.Example",
                          {cname("HOST.example", "Target.Example"), a("tARGET.example", 2)}),
         .name = "tARGET.example",
         .aliases = {"Host.Example"},
         .addresses = {v4(2)},
         .random_case = true},
        {.note = "one A record",
         .message = reply("host.example", {a("host.example", 1)}),
         .name = "host.example",
         .addresses = {v4(1)}},
        {.note = "compressed owners, two addresses in reply order",
         .message = compressed_reply,
         .name = "host.example",
         .addresses = {v4(7), v4(8)}},
        {.note = "QDCOUNT 0", .message = cat({header(0, 1), a("host.example", 1)})},
        {.note = "QDCOUNT 2",
         .message = cat({header(2, 1), question("host.example"), question("host.example"),
                         a("host.example", 1)})},
        {.note = "shorter than a header", .message = cut(reply("h.example", {}), 11)},
        {.note = "header only", .message = header(1, 1)},
        {.note = "question cut inside its type and class",
         .message = cut(reply("host.example", {}), 12 + 14 + 3)},
        {.note = "ANCOUNT 0", .message = reply("host.example", {})},
        {.note = "question name of 62 characters is kept",
         .message = reply(q62, {a(q62, 1)}),
         .name = q62,
         .addresses = {v4(1)}},
        {.note = "question name of 63 characters is refused", .message = reply(q63, {a(q63, 1)})},
        {.note = "question name that is no host name",
         .message = reply("bad_name.example", {a("bad_name.example", 1)})},
        {.note = "CNAME records only",
         .message = reply("alpha.example", {cname("alpha.example", "beta.example")})},
        {.note = "chain alpha -> beta -> gamma; the A owner's letter case wins",
         .message = reply("alpha.example",
                          {cname("alpha.example", "beta.example"),
                           cname("beta.example", "gamma.example"), a("GaMmA.Example", 9)}),
         .name = "GaMmA.Example",
         .aliases = {"alpha.example", "beta.example"},
         .addresses = {v4(9)}},
        {.note = "owner differing only in letter case is accepted",
         .message = reply("host.example", {a("HOST.example", 1), a("host.EXAMPLE", 2)}),
         .name = "HOST.example",
         .addresses = {v4(1), v4(2)}},
        {.note = "unrelated owner alone: warning and failure",
         .message = reply("host.example", {a("other.example", 1)}),
         .warnings = {asked_for("host.example", "other.example")}},
        {.note = "unrelated owner passed over, the right one taken",
         .message = reply("host.example", {a("other.example", 1), a("host.example", 2)}),
         .name = "host.example",
         .addresses = {v4(2)},
         .warnings = {asked_for("host.example", "other.example")}},
        {.note = "AAAA in an A answer: type warning",
         .message = reply("host.example", {aaaa("host.example", 1), a("host.example", 2)}),
         .name = "host.example",
         .addresses = {v4(2)},
         .warnings = {got_type("host.example IN A", "AAAA")}},
        {.note = "type warning names the asked name, not the CNAME target",
         .message = reply("alpha.example",
                          {cname("alpha.example", "beta.example"),
                           rr("beta.example", 16, {3, 'a', 'b', 'c'}), a("beta.example", 3)}),
         .name = "beta.example",
         .aliases = {"alpha.example"},
         .addresses = {v4(3)},
         .warnings = {got_type("alpha.example IN A", "TXT")}},
        {.note = "CHAOS record passed over in silence",
         .message = reply("host.example",
                          {rr("host.example", TYPE_A, v4(1), CLASS_CHAOS), a("host.example", 2)}),
         .name = "host.example",
         .addresses = {v4(2)}},
        {.note = "A record with RDLENGTH 16 passed over in silence",
         .message =
             reply("host.example", {rr("host.example", TYPE_A, v6(1)), a("host.example", 2)}),
         .name = "host.example",
         .addresses = {v4(2)}},
        {.note = "AAAA query takes 16-byte addresses",
         .message =
             reply("host.example", {aaaa("host.example", 1), aaaa("host.example", 2)}, TYPE_AAAA),
         .qtype = TYPE_AAAA,
         .name = "host.example",
         .addresses = {v6(1), v6(2)}},
        {.note = "AAAA query with inet6 is not mapped again",
         .message = reply("host.example", {aaaa("host.example", 1)}, TYPE_AAAA),
         .qtype = TYPE_AAAA,
         .inet6 = true,
         .name = "host.example",
         .addresses = {v6(1)}},
        {.note = "A answer with inet6 becomes IPv4-mapped IPv6",
         .message = reply("host.example", {a("host.example", 1), a("host.example", 2)}),
         .inet6 = true,
         .name = "host.example",
         .addresses = {mapped(1), mapped(2)}},
        {.note = "40 A records: the first 34 kept",
         .message = reply("host.example", many_a(40)),
         .name = "host.example",
         .addresses = addresses_1_to(34)},
        {.note = "40 CNAMEs: 34 aliases, the rest passed over, the walk goes on",
         .message = forty_cnames(),
         .name = "c34.example",
         .aliases = c_aliases(34),
         .addresses = {v4(1)}},
        {.note = "bad owner after two addresses ends the walk with them",
         .message = reply("host.example", {a("host.example", 1), a("host.example", 2),
                                           a("bad_owner.example", 3), a("host.example", 4)}),
         .name = "host.example",
         .addresses = {v4(1), v4(2)}},
        {.note = "owner pointer loop after one address ends the walk with it",
         .message = looping_owner_reply,
         .name = "h",
         .addresses = {{10, 0, 0, 1}}},
        {.note = "record header cut after two addresses fails",
         .message = cut(reply("host.example", many_a(3)), 12 + 18 + 2 * 28 + 14 + 9)},
        {.note = "record data running past the end fails",
         .message = cut(reply("host.example", many_a(2)), 12 + 18 + 28 + 26)},
        {.note = "record header at the cut of a cut reply ends the walk with two addresses",
         .message = cut(reply("host.example", many_a(3)), 12 + 18 + 2 * 28 + 14 + 9),
         .cut_to_fit = true,
         .name = "host.example",
         .addresses = {v4(1), v4(2)}},
        {.note = "record data at the cut of a cut reply ends the walk with one address",
         .message = cut(reply("host.example", many_a(2)), 12 + 18 + 28 + 26),
         .cut_to_fit = true,
         .name = "host.example",
         .addresses = {v4(1)}},
        {.note = "CNAME data at the cut of a cut reply ends the walk after the address",
         .message = cut(
             reply("host.example", {a("host.example", 1), cname("host.example", "other.example")}),
             12 + 18 + 28 + 14 + 10 + 3),
         .cut_to_fit = true,
         .name = "host.example",
         .addresses = {v4(1)}},
        {.note = "a cut reply cut before its first address fails",
         .message = cut(reply("host.example", many_a(2)), 12 + 18 + 14 + 9),
         .cut_to_fit = true},
        {.note = "ANCOUNT larger than the records present: the end ends the walk",
         .message = cat({header(1, 5), question("host.example"), a("host.example", 1)}),
         .name = "host.example",
         .addresses = {v4(1)}},
        {.note = "CNAME target not ending at its record's end fails",
         .message = reply("alpha.example",
                          {rr("alpha.example", TYPE_CNAME, cat({name("beta.example"), {0}})),
                           a("beta.example", 1)})},
        {.note = "CNAME target that is no host name ends the walk",
         .message =
             reply("host.example", {a("host.example", 1), cname("x.example", "bad_.example")}),
         .name = "host.example",
         .addresses = {v4(1)}},
        {.note = "CNAME target of 63 characters ends the walk",
         .message = reply("host.example", {a("host.example", 1), cname("x.example", q63)}),
         .name = "host.example",
         .aliases = {"x.example"},
         .addresses = {v4(1)}},
        {.note = "CNAME owner of 63 characters ends the walk and is not listed",
         .message = reply("host.example", {a("host.example", 1), cname(q63, "y.example")}),
         .inet6 = true,
         .name = "host.example",
         .addresses = {mapped(1)}},
    };
}

// Resets on both sides of each case, because the parser writes into the thread record and reads
// the settings, and both outlive a single test.
class GetAnswer : public ::testing::TestWithParam<parse_case> {
  protected:
    void SetUp() override { testing_support::reset_library_state(); }
    void TearDown() override { testing_support::reset_library_state(); }
};

// The parser takes the address length it accepts from h_length, so this must run before each first
// call after a reset. An A query gets family 2 with 4 bytes, anything else 24 with 16. With inet6
// an A query still starts as 2/4, and the parser has to turn the entry into 24/16.
void set_family(int qtype) {
    test_thread_record().hosts.entry.h_addrtype = static_cast<short>(qtype == TYPE_A ? 2 : 24);
    test_thread_record().hosts.entry.h_length = static_cast<short>(qtype == TYPE_A ? 4 : 16);
}

// True when all of [p, p + size) lies in the entry's text area. Ending exactly at the area's end
// is allowed. For strings the callers pass strlen + 1, so the terminator must be inside as well.
bool in_text_area(const void *p, std::size_t size) {
    auto *c = static_cast<const char *>(p);
    return c >= test_thread_record().hosts.text &&
           c + size <= test_thread_record().hosts.text + HOST_ENTRY_TEXT_SIZE;
}

// Sets up options, family and error code, parses once, then checks the log, the error code and the
// entry in that order. The log comes first because failing cases return early and some of them
// expect a warning too.
TEST_P(GetAnswer, Table) {
    const parse_case &c = GetParam();
    SCOPED_TRACE(c.note);
    test_change_settings([&](resolver_record &rs) {
        // Assigned whole, not added to what was there, so no option can come in from elsewhere.
        // RESOPT_DEBUG stays off, and a trace line is not part of what this table checks.
        rs.options = RESOPT_INIT | RESOPT_RECURS | (c.inet6 ? RESOPT_INET6 : 0u) |
                     (c.random_case ? RESOPT_RANDOMCASE : 0u);
    });
    // Has to come before the parse, as the reset in SetUp leaves the entry without the family of
    // this query.
    set_family(c.qtype);
    // Must exist before the call, since it collects what is logged while it lives.
    testing_support::event_recorder recorder;
    // A value neither outcome may leave behind: success must clear it to 0 and failure must
    // replace it with WSANO_RECOVERY. Starting from 0 would let a success that never touches the
    // code pass.
    os_set_error(12345);
    dnsstub_hostent *entry =
        getanswer(test_lookup_context(), test_thread_record().hosts, c.message.data(),
                  static_cast<int>(c.message.size()), c.qtype, c.cut_to_fit);

    std::vector<std::string> warnings;
    // Type and id are checked per event, while the texts are gathered and compared as one list, so
    // a missing, extra or reordered warning shows up in a single message.
    for (const auto &e : recorder.events) {
        EXPECT_EQ(e.type, OS_EVENT_INFORMATION);
        EXPECT_EQ(e.id, INFO_EVENT_ID);
        warnings.push_back(e.text);
    }
    // "Unrelated owner alone" needs this ahead of the return below: it expects one warning and a
    // failed parse.
    EXPECT_EQ(warnings, c.warnings);

    // No expected name means the parse must fail, and then there is no entry to look at.
    if (!c.name) {
        EXPECT_EQ(entry, nullptr);
        EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
        return;
    }
    // The result is the thread's own entry and not a copy. ASSERT stops here because everything
    // below dereferences it.
    ASSERT_EQ(entry, &test_thread_record().hosts.entry);
    EXPECT_EQ(os_get_error(), 0);
    ASSERT_NE(entry->h_name, nullptr);
    EXPECT_EQ(std::string(entry->h_name), *c.name);
    // The name must have been copied into the entry's text. A pointer into the message would
    // dangle once the caller's buffer is gone.
    EXPECT_TRUE(in_text_area(entry->h_name, std::strlen(entry->h_name) + 1));

    std::vector<std::string> aliases;
    // Relies on the list ending in a null pointer, which the 34-alias case exercises with the
    // longest list in the table.
    for (char **p = entry->h_aliases; *p != nullptr; ++p) {
        EXPECT_TRUE(in_text_area(*p, std::strlen(*p) + 1));
        aliases.push_back(*p);
    }
    EXPECT_EQ(aliases, c.aliases);

    // The expected length comes from the case and not from the entry, so a wrong h_length cannot
    // hide itself. The empty check keeps addresses[0] from being read on an empty list.
    const std::size_t length = c.addresses.empty() ? 4 : c.addresses[0].size();
    EXPECT_EQ(entry->h_length, static_cast<short>(length));
    // Family and length must change together: 4 bytes go with 2, and 16 bytes with 24, whether the
    // addresses came from AAAA records or were mapped from A records.
    EXPECT_EQ(entry->h_addrtype, length == 4 ? 2 : 24);
    std::vector<bytes> addresses;
    for (char **p = entry->h_addr_list; *p != nullptr; ++p) {
        EXPECT_TRUE(in_text_area(*p, length));
        // Callers read an address through a pointer to a wider type, so each must start on a
        // multiple of 4 whatever the length of the names stored before it.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(*p) % 4, 0u) << "addresses are 4-aligned";
        // Copied by length and not as a string, because addresses contain zero bytes: mapped(1)
        // begins with ten of them.
        addresses.emplace_back(*p, *p + length);
    }
    EXPECT_EQ(addresses, c.addresses);
}

// Each case becomes a test of its own with its own reset, so one that stops at an ASSERT does not
// hide those after it.
INSTANTIATE_TEST_SUITE_P(Replies, GetAnswer, ::testing::ValuesIn(parse_cases()));

// The cut rule: in a reply the exchange cut to fit, a read that runs past the end is
// where the cut fell and ends the walk with what came before; anything malformed before
// the cut is judged as in a whole reply. The answers start at offset 30, each A record
// for host.example takes 28 bytes.
struct cut_case {
    // The same bytes can appear in two cases that differ only in `cut`, so the note has to say
    // which reading is meant.
    const char *note;
    bytes message;
    // Passed as the parser's last argument. It changes the meaning of running past the end, not
    // which bytes are there.
    bool cut;
    int addresses; // -1: the parse fails
    // Judged apart from the result: an owner cut off in a whole reply still yields the one address
    // before it, yet leaves DNSSTUB_CAUSE_BAD_RECORD_NAME.
    int cause;     // the search's cause afterwards
};

// The cause of the latest search in the report. With no search recorded, the index search_count -
// 1 would fall outside the array, so that case reads as no cause.
int cause_of(const lookup_report &r) {
    return r.search_count == 0 ? DNSSTUB_CAUSE_NONE : r.searches[r.search_count - 1].cause;
}

class GetAnswerCut : public ::testing::Test {
  protected:
    void SetUp() override { testing_support::reset_library_state(); }
    void TearDown() override { testing_support::reset_library_state(); }
};

// With answers from offset 30 and 28 bytes a record, the second one starts at 58. Cutting
// many_a(2) at 78 leaves its 14-byte owner and 6 of the 10 fixed bytes. Cutting at 63 leaves just
// the length byte and "host", so the owner itself breaks off.
TEST_F(GetAnswerCut, RunningPastTheCutEndsTheWalkAndMalformedStaysMalformed) {
    // The pointer is right only when this record comes second, behind one 28-byte record: 30 + 28
    // = 58. Placed elsewhere it would point at something else and no longer loop.
    const bytes loop_owner = record(pointer(58), TYPE_A, v4(2)); // at offset 58: itself
    // 0x41 has the top bits 01, which is neither a plain label length (00) nor a pointer (11). The
    // bytes are all present, so the cut is no excuse for them.
    const bytes reserved_owner = record({0x41, 'x', 0}, TYPE_A, v4(2));
    // Offset 200 lies past the 100 bytes its case keeps, so following the pointer runs off the end
    // just as a record crossing the cut does.
    const bytes past_owner = record(pointer(200), TYPE_A, v4(2));
    // In the loop and reserved-label cases the cut at 90 falls in the third record, after the bad
    // owner: the loop record takes 16 bytes (58 to 73) and the reserved one 17 (58 to 74). The bad
    // name must therefore be reported even though the reply is marked as cut. When the loop is the
    // first owner no address precedes it, so the parse fails outright.
    const cut_case cases[] = {
        {"a record crossing the cut ends the walk", cut(reply("host.example", many_a(2)), 78), true,
         1, DNSSTUB_CAUSE_NONE},
        {"the same record in a whole reply is malformed", cut(reply("host.example", many_a(2)), 78),
         false, -1, DNSSTUB_CAUSE_MALFORMED},
        {"an owner crossing the cut ends the walk", cut(reply("host.example", many_a(2)), 63), true,
         1, DNSSTUB_CAUSE_NONE},
        {"the same owner in a whole reply is a bad name", cut(reply("host.example", many_a(2)), 63),
         false, 1, DNSSTUB_CAUSE_BAD_RECORD_NAME},
        {"an owner pointing at bytes the cut removed ends the walk",
         cut(reply("host.example", {a("host.example", 1), past_owner, a("host.example", 3)}), 100),
         true, 1, DNSSTUB_CAUSE_NONE},
        {"a pointer loop before the cut is a bad name",
         cut(reply("host.example", {a("host.example", 1), loop_owner, a("host.example", 3)}), 90),
         true, 1, DNSSTUB_CAUSE_BAD_RECORD_NAME},
        {"a pointer loop as the first owner of a cut reply fails as a bad name",
         cut(reply("host.example", {record(pointer(30), TYPE_A, v4(1)), a("host.example", 2)}), 60),
         true, -1, DNSSTUB_CAUSE_BAD_RECORD_NAME},
        {"a reserved label kind before the cut is a bad name",
         cut(reply("host.example", {a("host.example", 1), reserved_owner, a("host.example", 3)}),
             90),
         true, 1, DNSSTUB_CAUSE_BAD_RECORD_NAME},
    };
    set_family(TYPE_A);
    for (const cut_case &c : cases) {
        SCOPED_TRACE(c.note);
        // The cases share one lookup context without a full reset between them. A cause left by
        // the case before would otherwise be read as this one's.
        test_lookup_context().report = {};
        dnsstub_hostent *entry =
            getanswer(test_lookup_context(), test_thread_record().hosts, c.message.data(),
                      static_cast<int>(c.message.size()), TYPE_A, c.cut);
        EXPECT_EQ(cause_of(test_lookup_context().report), c.cause);
        // The cause has already been checked, so a failing case needs only the null result before
        // going on to the next.
        if (c.addresses < 0) {
            EXPECT_EQ(entry, nullptr);
            continue;
        }
        ASSERT_NE(entry, nullptr);
        int n = 0;
        // Counts up to the null pointer that ends the list.
        while (entry->h_addr_list[n] != nullptr)
            ++n;
        EXPECT_EQ(n, c.addresses);
    }
}

// Turns RESOPT_DEBUG on so that the parser's trace lines appear on standard output, where the
// tests capture them and compare the whole text.
class GetAnswerTrace : public ::testing::Test {
  protected:
    void SetUp() override {
        testing_support::reset_library_state();
        test_change_settings(
            [&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS | RESOPT_DEBUG; });
    }
    void TearDown() override { testing_support::reset_library_state(); }
};

// Of 40 addresses 34 are kept. The 35th causes the line and the five after it must add nothing,
// which the comparison of the whole output proves.
TEST_F(GetAnswerTrace, FullAddressListIsTracedOnceWith35) {
    bytes message = reply("host.example", many_a(40));
    set_family(TYPE_A);
    std::string out;
    {
        testing_support::stream_capture capture(1);
        ASSERT_NE(getanswer(test_lookup_context(), test_thread_record().hosts, message.data(),
                            static_cast<int>(message.size()), TYPE_A),
                  nullptr);
        // Read while the capture still exists, then compared after the block, once output is back
        // to normal.
        out = capture.text();
    }
    EXPECT_EQ(out, "Too many addresses (35)\n");
}

TEST_F(GetAnswerTrace, NothingTracedWithoutDebug) {
    // Replaces the options SetUp chose. They are the same apart from RESOPT_DEBUG, so its absence
    // alone must silence the line the test above expects for this message.
    test_change_settings([&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS; });
    bytes message = reply("host.example", many_a(40));
    set_family(TYPE_A);
    std::string out;
    {
        testing_support::stream_capture capture(1);
        ASSERT_NE(getanswer(test_lookup_context(), test_thread_record().hosts, message.data(),
                            static_cast<int>(message.size()), TYPE_A),
                  nullptr);
        out = capture.text();
    }
    EXPECT_EQ(out, "");
}

// Addresses as long as the caller's h_length says: one that would fill the text area to
// its end ends the walk with a trace line, keeping what came before.
TEST_F(GetAnswerTrace, AddressFillingTheTextAreaIsTooBig) {
    // Two addresses of this size fit behind the name and a third does not, so the walk has to stop
    // at the last of the three records.
    const int big = 4000;
    bytes rdata(big, 0x5A);
    bytes message =
        reply("host.example", {rr("host.example", TYPE_A, rdata), rr("host.example", TYPE_A, rdata),
                               rr("host.example", TYPE_A, rdata)});
    test_thread_record().hosts.entry.h_addrtype = 2;
    // Must equal the RDLENGTH of the records. With the usual 4, all three would be passed over in
    // silence for their length and the room check would never be reached.
    test_thread_record().hosts.entry.h_length = big;
    std::string out;
    dnsstub_hostent *entry;
    {
        testing_support::stream_capture capture(1);
        entry = getanswer(test_lookup_context(), test_thread_record().hosts, message.data(),
                          static_cast<int>(message.size()), TYPE_A);
        out = capture.text();
    }
    // A single line with the size of the refused address. The two that fit are stored without a
    // trace.
    EXPECT_EQ(out, "size (4000) too big\n");
    ASSERT_EQ(entry, &test_thread_record().hosts.entry);
    ASSERT_NE(entry->h_addr_list[0], nullptr);
    EXPECT_NE(entry->h_addr_list[1], nullptr);
    // The refused address must not leave a pointer in the list: the terminator follows directly on
    // the second entry.
    EXPECT_EQ(entry->h_addr_list[2], nullptr);
}

// Each address record past the 34th still moves the position to the next multiple of
// 4, so a long enough run of them leaves no room to map the 34 kept: the result must
// not be a success without addresses.
TEST_F(GetAnswerTrace, MappingWithoutRoomIsNoSuccess) {
    // inet6 is needed here because mapping is what asks for more room after the walk, 16 bytes for
    // each 4-byte address.
    test_change_settings(
        [&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS | RESOPT_INET6; });
    std::vector<bytes> answers;
    // The one-letter name keeps a record at 17 bytes, so 2100 of them make about 35,700 bytes and
    // the message stays below 65,535. The last address byte wraps every 256 records, which does no
    // harm as no address value is checked.
    for (int i = 0; i < 2100; ++i)
        answers.push_back(a("h", static_cast<std::uint8_t>(i)));
    bytes message = reply("h", answers);
    set_family(TYPE_A);
    // Cleared so that WSANO_RECOVERY afterwards can only come from this parse.
    os_set_error(0);
    dnsstub_hostent *entry = getanswer(test_lookup_context(), test_thread_record().hosts,
                                       message.data(), static_cast<int>(message.size()), TYPE_A);
    // Both outcomes are allowed, since the exact room is not the point. An entry must carry at
    // least one address, and a null result must carry the error code.
    if (entry != nullptr) {
        EXPECT_NE(entry->h_addr_list[0], nullptr) << "success without an address";
    } else {
        EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
    }
}

// Every prefix of a valid reply is parsed without reading past it: ASan watches the
// copy, which ends exactly at the cut.
TEST(GetAnswerBounds, EveryPrefixStaysInside) {
    // A plain TEST has no fixture to do this, and the parser would otherwise see the settings and
    // entry an earlier test left.
    testing_support::reset_library_state();
    bytes full = reply("alpha.example", {cname("alpha.example", "beta.example"),
                                         a("beta.example", 1), a("beta.example", 2)});
    // Includes both ends: the empty message and the whole reply.
    for (std::size_t n = 0; n <= full.size(); ++n) {
        SCOPED_TRACE(n);
        // A fresh vector of exactly n bytes for each length. Passing full.data() with a smaller
        // size would leave valid memory behind the cut, and a read past n would go unnoticed.
        std::vector<std::uint8_t> prefix(full.begin(), full.begin() + static_cast<long>(n));
        set_family(TYPE_A);
        dnsstub_hostent *entry = getanswer(test_lookup_context(), test_thread_record().hosts,
                                           prefix.data(), static_cast<int>(n), TYPE_A);
        // Only the whole reply has to succeed, with both addresses. A shorter one may too: a
        // prefix that ends right after the first A record gives one address. So a non-null result
        // is accepted there, and a null one must set WSANO_RECOVERY.
        if (n == full.size()) {
            ASSERT_EQ(entry, &test_thread_record().hosts.entry);
            EXPECT_NE(entry->h_addr_list[1], nullptr);
        } else if (entry == nullptr) {
            EXPECT_EQ(os_get_error(), WSANO_RECOVERY);
        }
    }
}

} // namespace
