// Whole-message dumps compared byte for byte with texts written by hand.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "platform/platform.h"
#include "unit/debug/dump_capture.h"

#include <gtest/gtest.h>

#include <string>

using namespace dnsstub;

namespace {

using debug_testing::bytes;
using debug_testing::capture;
using debug_testing::exact_buffer;

// Copies the first length bytes into a buffer of just that size and hands print_message the copy's
// own length, so a cut message looks to the printer like one that arrived short. The returned
// string is everything written to the captured stream.
std::string dump(const bytes &message, std::size_t length) {
    exact_buffer buffer(message, length);
    return capture(
        [&](std::FILE *stream) { print_message(buffer.data(), buffer.length(), stream); });
}

std::string dump(const bytes &message) { return dump(message, message.size()); }

// The name takes 13 bytes at offsets 12 to 24, the type sits at 25 and 26 and the class at 27 and
// 28, which makes 29 bytes in all. CutOffQuestions takes its cut lengths from this layout, so
// another name would shift them.
const bytes standard_query = {
    0x00, 0x4D,                                                          // ID 77
    0x01, 0x00,                                                          // RD; QUERY; NOERROR
    0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                      // QD 1, AN 0, NS 0, AR 0
    7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',  3, 'c', 'o', 'm', 0, // example.com
    0x00, 0x01,                                                          // QTYPE A
    0x00, 0x01,                                                          // QCLASS IN
};

// The question ends at offset 33, where the answer starts with its two-byte owner pointer. Type,
// class and TTL follow at 35, 37 and 39, RDLENGTH at 43 and the address at 45. Later tests patch
// bytes 7, 9, 34 and 43 by index, so a change in this layout must be carried over to them.
const bytes a_reply = {
    0xBE, 0xEF,                                     // ID 48879
    0x81, 0x80,                                     // QR RD, RA
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, // QD 1, AN 1
    3,    'w',  'w',  'w',  7,    'e',  'x',  'a',  'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, // @12
    0x00, 0x01, 0x00, 0x01,                                                                  // A IN
    0xC0, 0x0C,             // owner -> www.example.com
    0x00, 0x01, 0x00, 0x01, // A IN
    0x00, 0x00, 0x0E, 0x10, // TTL 3600
    0x00, 0x04,             // RDLENGTH 4
    192,  0,    2,    1,    // 192.0.2.1
};

// Each owner points into the data of the record before it: 0xC02D is offset 45, where the first
// CNAME target starts, and 0xC03F is offset 63, where the second one does. The target at 45 ends
// in a pointer of its own to 16, so decoding the second owner follows two pointers in a row.
const bytes cname_chain = {
    0x00, 0x02,                                                                  // ID 2
    0x81, 0x80,                                                                  // QR RD, RA
    0x00, 0x01, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00,                              // QD 1, AN 3
    3, 'w', 'w', 'w', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'c', 'o', 'm', 0, // @12, example @16
    0x00, 0x01, 0x00, 0x01,                                                      // A IN
    // @33: www.example.com CNAME web.example.com
    0xC0, 0x0C, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, // CNAME IN TTL 300
    0x00, 0x06,                                                 // RDLENGTH 6
    3, 'w', 'e', 'b', 0xC0, 0x10,                               // @45: web + -> example.com
    // @51: web.example.com CNAME host.example.net
    0xC0, 0x2D, 0x00, 0x05, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, // CNAME IN TTL 60
    0x00, 0x12,                                                 // RDLENGTH 18
    4, 'h', 'o', 's', 't', 7, 'e', 'x', 'a', 'm', 'p', 'l', 'e', 3, 'n', 'e', 't', 0, // @63
    // @81: host.example.net A 198.51.100.7
    0xC0, 0x3F, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, // A IN TTL 60
    0x00, 0x04, 198, 51, 100, 7,                                // RDLENGTH 4, the address
};

// RDLENGTH 39 is 6 bytes for ns1 and a pointer, 13 for hostmaster and a pointer, and 20 for the
// five 32-bit numbers. Both pointers go to offset 20, which skips the 8 bytes of the first label
// of the question name.
const bytes soa_authority = {
    0x00, 0x03,                                     // ID 3
    0x85, 0x83,                                     // QR AA RD, RA, NXDOMAIN
    0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, // QD 1, NS 1
    7,    'n',  'o',  't',  'h',  'e',  'r',  'e',  // @12
    7,    'e',  'x',  'a',  'm',  'p',  'l',  'e',
    3,    'c',  'o',  'm',  0,                      // @20: example.com
    0x00, 0x01, 0x00, 0x01,                         // A IN
    0xC0, 0x14,                                     // owner -> example.com
    0x00, 0x06, 0x00, 0x01, 0x00, 0x00, 0x01, 0x2C, // SOA IN TTL 300
    0x00, 0x27,                                     // RDLENGTH 39
    3,    'n',  's',  '1',  0xC0, 0x14,             // ns1.example.com
    10,   'h',  'o',  's',  't',  'm',  'a',  's',
    't',  'e',  'r',  0xC0, 0x14, // hostmaster.example.com
    0x78, 0xA3, 0xF1, 0x75,       // serial 2024010101
    0x00, 0x00, 0x1C, 0x20,       // refresh 7200
    0x00, 0x00, 0x0E, 0x10,       // retry 3600
    0x00, 0x12, 0x75, 0x00,       // expire 1209600
    0x00, 0x00, 0x01, 0x2C,       // minimum 300
};

// The question name prints without a final dot, unlike the owner names in the record sections of
// the other dumps. No record heading appears, since all three record counts are 0.
TEST(PrintMessage, StandardQuery) {
    EXPECT_EQ(dump(standard_query), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 77\n"
                                    ";; flags: rd; Ques: 1, Ans: 0, Auth: 0, Addit: 0\n"
                                    ";; QUESTIONS:\n"
                                    ";;\texample.com, type = A, class = IN\n"
                                    "\n");
}

TEST(PrintMessage, RecursiveReplyWithOneAddress) {
    EXPECT_EQ(dump(a_reply), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 48879\n"
                             ";; flags: qr rd ra; Ques: 1, Ans: 1, Auth: 0, Addit: 0\n"
                             ";; QUESTIONS:\n"
                             ";;\twww.example.com, type = A, class = IN\n"
                             "\n"
                             ";; ANSWERS:\n"
                             "www.example.com.\t3600\tIN\tA\t192.0.2.1\n"
                             "\n");
}

// The records print in message order with every name expanded in full, so the text shows no trace
// of the compression pointers.
TEST(PrintMessage, CnameChain) {
    EXPECT_EQ(dump(cname_chain), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 2\n"
                                 ";; flags: qr rd ra; Ques: 1, Ans: 3, Auth: 0, Addit: 0\n"
                                 ";; QUESTIONS:\n"
                                 ";;\twww.example.com, type = A, class = IN\n"
                                 "\n"
                                 ";; ANSWERS:\n"
                                 "www.example.com.\t300\tIN\tCNAME\tweb.example.com.\n"
                                 "web.example.com.\t60\tIN\tCNAME\thost.example.net.\n"
                                 "host.example.net.\t60\tIN\tA\t198.51.100.7\n"
                                 "\n");
}

// The answer count is 0, so the ANSWERS heading is left out and the authority section follows the
// question directly. The four time values carry a readable duration, for example 1209600 / 86400 =
// 14 days, while the serial is a plain number.
TEST(PrintMessage, SoaInAuthorityWithoutAnswers) {
    EXPECT_EQ(dump(soa_authority), ";; ->>HEADER<<- opcode: QUERY, status: NXDOMAIN, id: 3\n"
                                   ";; flags: qr aa rd ra; Ques: 1, Ans: 0, Auth: 1, Addit: 0\n"
                                   ";; QUESTIONS:\n"
                                   ";;\tnothere.example.com, type = A, class = IN\n"
                                   "\n"
                                   ";; AUTHORITY RECORDS:\n"
                                   "example.com.\t300\tIN\tSOA\tns1.example.com. "
                                   "hostmaster.example.com. (\n"
                                   "\t\t\t2024010101\t; serial\n"
                                   "\t\t\t7200\t; refresh (2 hours)\n"
                                   "\t\t\t3600\t; retry (1 hour)\n"
                                   "\t\t\t1209600\t; expire (14 days)\n"
                                   "\t\t\t300 )\t; minimum (5 mins)\n"
                                   "\n");
}

// The record's owner is a pointer to offset 12. Pointers count from the start of the message and
// not from the record, so the same 16 bytes stay valid at each of the three places where they are
// appended.
TEST(PrintMessage, AllThreeSections) {
    // One A record copied into each section: headings in order, each closed by an empty line.
    const bytes record = {0xC0, 0x0C, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00,
                          0x00, 0x05, 0x00, 0x04, 10,   0,    0,    1};
    bytes message = {0x00, 0x09, 0x80, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x01,
                     0x00, 0x01, 1,    'x',  0,    0x00, 0x01, 0x00, 0x01};
    // The operator is called by its full name because the using declarations above bring in only
    // bytes, capture and exact_buffer.
    message = debug_testing::operator+(message, record);
    message = debug_testing::operator+(message, record);
    message = debug_testing::operator+(message, record);
    EXPECT_EQ(dump(message), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 9\n"
                             ";; flags: qr; Ques: 1, Ans: 1, Auth: 1, Addit: 1\n"
                             ";; QUESTIONS:\n"
                             ";;\tx, type = A, class = IN\n"
                             "\n"
                             ";; ANSWERS:\n"
                             "x.\t5\tIN\tA\t10.0.0.1\n"
                             "\n"
                             ";; AUTHORITY RECORDS:\n"
                             "x.\t5\tIN\tA\t10.0.0.1\n"
                             "\n"
                             ";; ADDITIONAL RECORDS:\n"
                             "x.\t5\tIN\tA\t10.0.0.1\n"
                             "\n");
}

// Header-only messages (no questions, no records): the two header lines alone.
TEST(PrintMessage, HeaderLines) {
    // In byte2 the mask 0x80 is qr, 0x78 the opcode, 0x04 aa, 0x02 tc and 0x01 rd. In byte3 0x80
    // is ra, 0x40 the unused bit, 0x20 ad, 0x10 cd and 0x0F the status. So 0x48 gives opcode 9,
    // UPDATEA, and 0x28 gives 5, which has no name and prints as a digit. Each flag brings its own
    // leading space, so a header without flags reads "flags:;".
    const struct {
        std::uint8_t byte2, byte3;
        const char *text;
    } cases[] = {
        {0x00, 0x00,
         ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x00, 0x03,
         ";; ->>HEADER<<- opcode: QUERY, status: NXDOMAIN, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x00, 0x09,
         ";; ->>HEADER<<- opcode: QUERY, status: 9, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x00, 0x0F,
         ";; ->>HEADER<<- opcode: QUERY, status: NOCHANGE, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x20, 0x05,
         ";; ->>HEADER<<- opcode: NOTIFY, status: REFUSED, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x28, 0x00,
         ";; ->>HEADER<<- opcode: 5, status: NOERROR, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x48, 0x00,
         ";; ->>HEADER<<- opcode: UPDATEA, status: NOERROR, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x78, 0x00,
         ";; ->>HEADER<<- opcode: ZONEREF, status: NOERROR, id: 258\n"
         ";; flags:; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x00, 0x40,
         ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 258\n"
         ";; flags: UNUSED-BIT-ON; Ques: 0, Ans: 0, Auth: 0, Addit: 0\n"},
        {0x87, 0xF0,
         ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 258\n"
         ";; flags: qr aa tc rd ra UNUSED-BIT-ON ad cd; Ques: 0, Ans: 0, Auth: 0, "
         "Addit: 0\n"},
        {0xFF, 0xFF,
         ";; ->>HEADER<<- opcode: ZONEREF, status: NOCHANGE, id: 258\n"
         ";; flags: qr aa tc rd ra UNUSED-BIT-ON ad cd; Ques: 0, Ans: 0, Auth: 0, "
         "Addit: 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // The first two bytes make the id, 0x0102 = 258. The eight zero bytes are the four counts,
        // so nothing follows the two header lines.
        bytes header = {0x01, 0x02, c.byte2, c.byte3, 0, 0, 0, 0, 0, 0, 0, 0};
        EXPECT_EQ(dump(header), c.text);
    }
}

// The id and the counts have their top bits set to show that they are not sign-extended: 0xFFFF
// must read 65535 and not -1, and 0x8000 must read 32768. The heading and the start of the
// question line are already out when the name fails, and the failure ends the dump before the
// 32768 claimed answers are tried.
TEST(PrintMessage, CountsPrintAsUnsigned16Bit) {
    // Counts of 0xFFFF with nothing behind them: the question is cut off at once.
    const bytes header = {0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x01, 0x00};
    EXPECT_EQ(dump(header), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 65535\n"
                            ";; flags:; Ques: 65535, Ans: 32768, Auth: 0, Addit: 256\n"
                            ";; QUESTIONS:\n"
                            ";;\t\n;; ...malformed\n");
}

// This is the text for the header of standard_query. It is the same for every cut of 12 bytes or
// more, because the header is then complete and its counts are printed as claimed, whether or not
// the questions are there.
constexpr char QUERY_HEAD[] = ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 77\n"
                              ";; flags: rd; Ques: 1, Ans: 0, Auth: 0, Addit: 0\n"
                              ";; QUESTIONS:\n";

// The marker tells where the cut fell. A name that cannot be decoded ends in malformed, while a
// missing type or class after a good name ends in truncated. Each part is printed as soon as it is
// read, so a cut at 27 still shows the type. One byte of a two-byte field counts as none, which is
// why 25 and 26 give the same text, as do 27 and 28.
TEST(PrintMessage, CutOffQuestions) {
    const struct {
        std::size_t length;
        const char *tail;
        const char *note;
    } cases[] = {
        {12, ";;\t\n;; ...malformed\n", "no name byte at all"},
        {20, ";;\t\n;; ...malformed\n", "inside the name"},
        {25, ";;\texample.com\n;; ...truncated\n", "right after the name"},
        {26, ";;\texample.com\n;; ...truncated\n", "one byte of the type"},
        {27, ";;\texample.com, type = A\n;; ...truncated\n", "right after the type"},
        {28, ";;\texample.com, type = A\n;; ...truncated\n", "one byte of the class"},
        {29, ";;\texample.com, type = A, class = IN\n\n", "whole"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        EXPECT_EQ(dump(standard_query, c.length), std::string(QUERY_HEAD) + c.tail);
    }
}

// The empty line comes after each question and not after the whole section, so it stands between
// the first question and the failed second one.
TEST(PrintMessage, SecondQuestionMissing) {
    bytes message = standard_query;
    message[5] = 2; // QDCOUNT 2, one question present
    EXPECT_EQ(dump(message), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 77\n"
                             ";; flags: rd; Ques: 2, Ans: 0, Auth: 0, Addit: 0\n"
                             ";; QUESTIONS:\n"
                             ";;\texample.com, type = A, class = IN\n"
                             "\n"
                             ";;\t\n;; ...malformed\n");
}

// Neither 99 nor 7 has a mnemonic, and both misses share one buffer. The line comes out right only
// if the type text is written before the class is looked up; with both lookups made first, it
// would read type = 7, class = 7. The root name prints as a single dot, even though question names
// get no final dot.
TEST(PrintMessage, RootQuestionAndMnemonicMisses) {
    const bytes message = {
        0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // QD 1
        0,                                                                      // root
        0x00, 0x63,                                                             // type 99
        0x00, 0x07,                                                             // class 7
    };
    EXPECT_EQ(dump(message), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 5\n"
                             ";; flags:; Ques: 1, Ans: 0, Auth: 0, Addit: 0\n"
                             ";; QUESTIONS:\n"
                             ";;\t., type = 99, class = 7\n"
                             "\n");
}

// The first label holds the three bytes a, space and dot. The space becomes the decimal escape
// \032 and the dot inside the label becomes \., so it can be told from the plain dot that
// separates the labels.
TEST(PrintMessage, QuestionNameGetsEscapesButNoFinalDot) {
    const bytes message = {
        0x00, 0x05, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // QD 1
        3,    'a',  ' ',  '.',  1,    '@',  0,                                  // "a .", "@"
        0x00, 0x1C, 0x00, 0x01,                                                 // AAAA IN
    };
    EXPECT_EQ(dump(message), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 5\n"
                             ";; flags:; Ques: 1, Ans: 0, Auth: 0, Addit: 0\n"
                             ";; QUESTIONS:\n"
                             ";;\ta\\032\\..\\@, type = AAAA, class = IN\n"
                             "\n");
}

// The record's fixed fields are printed before its data is checked against the message end, so the
// line stops after the type. The newline that closes the line belongs to the marker. The failure
// ends the whole dump, so the claimed authority record gets no heading.
TEST(PrintMessage, AnswerRunningPastTheEndStopsTheDump) {
    bytes message = a_reply;
    message[9] = 1;     // NSCOUNT 1 as well: never reached
    // RDLENGTH fills bytes 43 and 44 with the high byte first. Byte 44 still holds 4, so the field
    // now reads 0x1004, or 4100.
    message[43] = 0x10; // RDLENGTH 16 where 4 bytes remain
    EXPECT_EQ(dump(message), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 48879\n"
                             ";; flags: qr rd ra; Ques: 1, Ans: 1, Auth: 1, Addit: 0\n"
                             ";; QUESTIONS:\n"
                             ";;\twww.example.com, type = A, class = IN\n"
                             "\n"
                             ";; ANSWERS:\n"
                             "www.example.com.\t3600\tIN\tA\n"
                             ";; ...malformed\n");
}

// The first answer prints whole. The empty line after it is the marker's own leading newline and
// not the end of the section, which the missing record keeps from being reached.
TEST(PrintMessage, MissingRecordIsMalformed) {
    bytes message = a_reply;
    message[7] = 2; // ANCOUNT 2, one record present
    EXPECT_EQ(dump(message), ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 48879\n"
                             ";; flags: qr rd ra; Ques: 1, Ans: 2, Auth: 0, Addit: 0\n"
                             ";; QUESTIONS:\n"
                             ";;\twww.example.com, type = A, class = IN\n"
                             "\n"
                             ";; ANSWERS:\n"
                             "www.example.com.\t3600\tIN\tA\t192.0.2.1\n"
                             "\n;; ...malformed\n");
}

// Below 12 bytes not even the id is printed. The text starts with an empty line because the marker
// opens with a newline, whether or not a line was begun.
TEST(PrintMessage, ShorterThanAHeader) {
    for (std::size_t length : {0u, 1u, 11u}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(dump(standard_query, length), "\n;; ...truncated\n");
    }
}

// Every cut of every golden message: no read past the cut (the address sanitizer
// watches the exact-size copy), and every cut dump ends with one of the two endings.
TEST(PrintMessage, EveryPrefixEndsCleanly) {
    // Cuts start at 12, since shorter ones have a test of their own, and stop one byte before the
    // full size. Each message ends with the last item its counts promise, so any shorter length
    // must leave something missing.
    for (const bytes *message : {&standard_query, &a_reply, &cname_chain, &soa_authority}) {
        for (std::size_t length = 12; length < message->size(); ++length) {
            SCOPED_TRACE(length);
            std::string text = dump(*message, length);
            bool ended =
                text.ends_with("\n;; ...truncated\n") || text.ends_with("\n;; ...malformed\n");
            EXPECT_TRUE(ended) << text;
        }
    }
}

// The slot is read inside the capture: opening the temporary stream may change it.
int slot_after_dump(const bytes &message, int before) {
    exact_buffer buffer(message, message.size());
    int after = 0;
    // The slot is set right before the call and read right after it, so a change made by
    // print_message itself cannot be hidden by the work that capture does around it.
    capture([&](std::FILE *stream) {
        os_set_error(before);
        print_message(buffer.data(), buffer.length(), stream);
        after = os_get_error();
    });
    return after;
}

// The two intact messages cover the path where everything decodes, and the self-pointing owner
// covers the failing one. The value 1234 only has to come back unchanged.
TEST(PrintMessage, LeavesTheErrorSlotAlone) {
    EXPECT_EQ(slot_after_dump(cname_chain, 1234), 1234);
    EXPECT_EQ(slot_after_dump(soa_authority, 1234), 1234);
    bytes undecodable = a_reply;
    // The owner pointer starts at byte 33, so changing its low byte to 0x21, which is 33, makes it
    // point at itself. The decoder has to give up on the loop, and the ANSWERS heading is left
    // without any record text below it.
    undecodable[34] = 0x21; // owner pointer -> offset 33: to itself
    EXPECT_TRUE(dump(undecodable).ends_with(";; ANSWERS:\n\n;; ...malformed\n"));
    EXPECT_EQ(slot_after_dump(undecodable, 1234), 1234) << "an undecodable name sets no code";
}

} // namespace
