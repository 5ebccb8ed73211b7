// Record lines per type, each record dumped as the one answer of a reply and compared
// byte for byte with a text written by hand.
#include "debug/debug.h"
#include "debug/debug_internal.h"
#include "support/message_builder.h"
#include "unit/debug/dump_capture.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <string>

using namespace dnsstub;

using namespace std::string_literals;

namespace {

using debug_testing::bytes;
using debug_testing::capture;
using debug_testing::exact_buffer;
using debug_testing::repeated;
using debug_testing::operator+;

// A reply to "a.b ANY IN"; the question name sits at offset 12, "b" at 14.
const bytes reply_head = {
    0x12, 0x34,                                     // ID 4660
    0x81, 0x80,                                     // QR RD, RA
    0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, // QD 1, AN 1
    1,    'a',  1,    'b',  0,                      // @12: a.b
    0x00, 0xFF, 0x00, 0x01,                         // ANY IN
};
// The header takes 12 bytes, the name 5, and the type and class 4, so the record appended to
// reply_head starts at 21.
constexpr std::size_t RECORD_AT = 21;

// Every dump of a single record starts with this text, so the cases below spell out only what
// follows the ANSWERS heading. It must be kept in step with reply_head.
const std::string dump_head = ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 4660\n"
                              ";; flags: qr rd ra; Ques: 1, Ans: 1, Auth: 0, Addit: 0\n"
                              ";; QUESTIONS:\n"
                              ";;\ta.b, type = ANY, class = IN\n"
                              "\n"
                              ";; ANSWERS:\n";
// The leading newline closes whatever line the failing record left open. After a line that is
// already closed, it shows up as an empty line.
const std::string malformed = "\n;; ...malformed\n";

std::string dump(const bytes &message) {
    exact_buffer buffer(message, message.size());
    return capture(
        [&](std::FILE *stream) { print_message(buffer.data(), buffer.length(), stream); });
}

// Owner a.b, then TYPE, CLASS IN, TTL 3600 and RDLENGTH.
bytes fields(std::uint16_t type, std::uint16_t rdlength, std::uint16_t rclass = 1) {
    using namespace message_builder;
    // The length is passed in and not worked out from the data, so a case can claim more or fewer
    // bytes than it appends. These fields take 12 bytes, which puts the record data at message
    // offset 33.
    return cat({pointer(QUESTION_AT), u16(type), u16(rclass), u32(3600), u16(rdlength)});
}

// A case gives only the record bytes and the text they cause. The tests put reply_head before the
// first and dump_head before the second.
struct record_case {
    const char *note;
    bytes record;       // after the question
    // This is a std::string and not a C string because one expected text contains a zero byte,
    // which would end a C string early.
    std::string output; // after ";; ANSWERS:\n"
};

// Each of the three bytes after the version holds a digit in its high half and a power of ten in
// its low half, in centimetres: 0x12 is 1 x 10^2 cm or 1.00m, 0x16 is 10000.00m and 0x13 is
// 10.00m. Latitude and longitude are offsets from 2^31, so 0x80000000 prints as zero degrees. The
// altitude counts from 10,000,000 cm below the spheroid, so this value prints as 0.00m.
const bytes loc_origin = {0x00, 0x12, 0x16, 0x13,  // version 0, size, precisions
                          0x80, 0x00, 0x00, 0x00,  // latitude: the equator
                          0x80, 0x00, 0x00, 0x00,  // longitude: the prime meridian
                          0x00, 0x98, 0x96, 0x80}; // altitude 10,000,000 cm: the spheroid

// These are the 18 fixed bytes before the signer name. The original TTL equals the record's 3600,
// so it is not printed, while the case with 86400 shows it. Labels 3 against an owner of two
// labels brings out the LABELS WRONG remark. Expiration 1700000000 prints as the UTC time
// 20231114221320.
const bytes sig_fields = {0x00, 0x01,             // type covered A
                          0x05,                   // algorithm 5
                          0x03,                   // labels 3: a.b. has 2
                          0x00, 0x00, 0x0E, 0x10, // original TTL 3600, as the record's
                          0x65, 0x53, 0xF1, 0x00, // expiration 1700000000
                          0x00, 0x00, 0x00, 0x00, // inception 0
                          0x30, 0x39};            // key tag 12345

// RDLENGTH must match the appended bytes in nearly every row; the KEY with 49 key bytes has 4 + 49
// = 53. Those 49 bytes make 68 base64 characters, so 64 fill the first line and AA== goes on the
// next. In the WKS bitmap the highest bit of the first byte is port 0, so 0x05 in the third byte
// sets 16 + 5 = 21 and 16 + 7 = 23. MD has a mnemonic but no data format, which gives ?3?. The s
// suffix on the TXT text keeps the characters after its zero byte.
std::vector<record_case> well_formed_cases() {
    return {
        {"A", fields(1, 4) + bytes{192, 0, 2, 1}, "a.b.\t3600\tIN\tA\t192.0.2.1\n\n"},
        {"A of class HS", fields(1, 4, 4) + bytes{10, 1, 2, 3}, "a.b.\t3600\tHS\tA\t10.1.2.3\n\n"},
        {"A with protocol and port", fields(1, 7) + bytes{192, 0, 2, 1, 6, 0x00, 0x19},
         "a.b.\t3600\tIN\tA\t192.0.2.1\t; proto 6, port 25\n\n"},
        {"A of class CHAOS: no data shown", fields(1, 4, 3) + bytes{1, 2, 3, 4},
         "a.b.\t3600\tCHAOS\tA\n\n"},
        {"A of class IN, RDLENGTH 0", fields(1, 0), "a.b.\t3600\tIN\tA\n\n"},
        {"NS", fields(2, 2) + bytes{0xC0, 0x0E}, "a.b.\t3600\tIN\tNS\tb.\n\n"},
        {"PTR to the root", fields(12, 1) + bytes{0}, "a.b.\t3600\tIN\tPTR\t.\n\n"},
        {"MB, MG, MR print one name", fields(7, 2) + bytes{0xC0, 0x0C},
         "a.b.\t3600\tIN\tMB\ta.b.\n\n"},
        {"MINFO", fields(14, 4) + bytes{0xC0, 0x0C, 0xC0, 0x0E},
         "a.b.\t3600\tIN\tMINFO\ta.b. b.\n\n"},
        {"RP", fields(17, 4) + bytes{0xC0, 0x0E, 0xC0, 0x0C}, "a.b.\t3600\tIN\tRP\tb. a.b.\n\n"},
        {"MX", fields(15, 4) + bytes{0x00, 0x0A, 0xC0, 0x0C}, "a.b.\t3600\tIN\tMX\t10 a.b.\n\n"},
        {"AFSDB", fields(18, 4) + bytes{0x00, 0x01, 0xC0, 0x0E}, "a.b.\t3600\tIN\tAFSDB\t1 b.\n\n"},
        {"RT", fields(21, 4) + bytes{0xFF, 0xFF, 0xC0, 0x0E}, "a.b.\t3600\tIN\tRT\t65535 b.\n\n"},
        {"PX", fields(26, 6) + bytes{0x00, 0x05, 0xC0, 0x0C, 0xC0, 0x0E},
         "a.b.\t3600\tIN\tPX\t5 a.b. b.\n\n"},
        {"TXT with two strings", fields(16, 4) + bytes{1, 'a', 1, 'b'},
         "a.b.\t3600\tIN\tTXT\t\"a\" \"b\"\n\n"},
        {"TXT without data", fields(16, 0), "a.b.\t3600\tIN\tTXT\t\n\n"},
        {"TXT escapes newline, quote, backslash and zero; other bytes raw",
         fields(16, 9) + bytes{7, 'q', '"', '\\', '\n', 0x00, 0xE9, '\t', 0},
         "a.b.\t3600\tIN\tTXT\t\"q\\\"\\\\\\\n\\\0\xE9\t\" \"\"\n\n"s},
        {"TXT string longer than the data stops at its end", fields(16, 3) + bytes{5, 'a', 'b'},
         "a.b.\t3600\tIN\tTXT\t\"ab\"\n\n"},
        {"HINFO", fields(13, 10) + bytes{4, 'a', '"', '\t', 'b', 4, 'U', 'N', 'I', 'X'},
         "a.b.\t3600\tIN\tHINFO\t\"a\\\"\tb\"\t\"UNIX\"\n\n"},
        {"HINFO with an empty OS string", fields(13, 5) + bytes{3, 'x', '8', '6', 0},
         "a.b.\t3600\tIN\tHINFO\t\"x86\"\"?\"\n;; *** Warning *** OS-type missing\n\n"},
        {"HINFO without an OS string", fields(13, 4) + bytes{3, 'x', '8', '6'},
         "a.b.\t3600\tIN\tHINFO\t\"x86\"\"?\"\n;; *** Warning *** OS-type missing\n\n"},
        {"ISDN with one string: no warning", fields(20, 5) + bytes{4, '1', '2', '3', '4'},
         "a.b.\t3600\tIN\tISDN\t\"1234\"\n\n"},
        {"ISDN with two strings", fields(20, 4) + bytes{1, '1', 1, '2'},
         "a.b.\t3600\tIN\tISDN\t\"1\"\t\"2\"\n\n"},
        {"X25", fields(19, 5) + bytes{4, '3', '1', '1', '0'}, "a.b.\t3600\tIN\tX25\t\"3110\"\n\n"},
        {"WKS with six services: five a line",
         fields(11, 20) + bytes{192,  0, 2,    5, 6,     // address, protocol tcp
                                0,    0, 0x05,           // ports 21 ftp, 23 telnet
                                0x40,                    // port 25 smtp
                                0,    0, 0x04,           // port 53 domain
                                0,    0, 0x01,           // port 79 finger
                                0,    0, 0,    0, 0x01}, // port 119 nntp
         "a.b.\t3600\tIN\tWKS\t192.0.2.5 tcp ( \n\t\t\tftp telnet smtp domain finger "
         "\n\t\t\tnntp )\n\n"},
        {"WKS port 0 and an unnamed port over an unnamed protocol",
         fields(11, 7) + bytes{10, 0, 0, 1, 99, 0x80, 0x40}, // ports 0 and 9
         "a.b.\t3600\tIN\tWKS\t10.0.0.1 99 ( \n\t\t\t0 discard )\n\n"},
        {"WKS without services", fields(11, 5) + bytes{10, 0, 0, 1, 17},
         "a.b.\t3600\tIN\tWKS\t10.0.0.1 udp ( )\n\n"},
        {"NSAP", fields(22, 5) + bytes{0x47, 0x00, 0x05, 0x80, 0xFF},
         "a.b.\t3600\tIN\tNSAP\t47.0005.80FF\n\n"},
        {"KEY without key bytes", fields(25, 4) + bytes{0x01, 0x00, 3, 5},
         "a.b.\t3600\tIN\tKEY\t0x0100 3 5 ( )\n\n"},
        {"KEY whose base64 takes two lines",
         fields(25, 53) + bytes{0x02, 0x01, 3, 1} + repeated(0, 49),
         "a.b.\t3600\tIN\tKEY\t0x0201 3 1 (\n\t" + std::string(64, 'A') + "\n\tAA== )\n\n"},
        {"KEY too large for base64", fields(25, 5111) + bytes{0x01, 0x00, 3, 5} + repeated(7, 5107),
         "a.b.\t3600\tIN\tKEY\t0x0100 3 5 ( )\t; BAD BASE64\n\n"},
        {"SIG with the wrong label count", fields(24, 23) + sig_fields + bytes{0xC0, 0x0E, 1, 2, 3},
         "a.b.\t3600\tIN\tSIG A\t5\t; LABELS WRONG (3 should be 2)\n\t (\n"
         "\t20231114221320 19700101000000 12345 b.\n\tAQID )\n\n"},
        {"SIG with an original TTL of its own",
         fields(24, 20) + bytes{0x00, 0x0F, 8, 2, 0x00, 0x01, 0x51, 0x80} +
             bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x01, 0xC0, 0x0C},
         "a.b.\t3600\tIN\tSIG MX\t8 86400 (\n\t21060207062815 19700101000100 1 a.b. )\n\n"},
        {"AAAA", fields(28, 16) + bytes{0x20, 0x01, 0x0D, 0xB8} + repeated(0, 11) + bytes{1},
         "a.b.\t3600\tIN\tAAAA\t2001:db8::1\n\n"},
        {"LOC", fields(29, 16) + loc_origin,
         "a.b.\t3600\tIN\tLOC\t0 00 00.000 N 0 00 00.000 E 0.00m 1.00m 10000.00m 10.00m\n\n"},
        {"LOC of an unknown version", fields(29, 1) + bytes{1},
         "a.b.\t3600\tIN\tLOC\t; error: unknown LOC RR version\n\n"},
        {"SRV", fields(33, 8) + bytes{0x00, 0x0A, 0x00, 0x3C, 0x14, 0x95, 0xC0, 0x0C},
         "a.b.\t3600\tIN\tSRV\t10 60 5269 a.b.\n\n"},
        {"NAPTR", fields(35, 24) + bytes{0x00, 0x64, 0x00, 0x0A, // order 100, preference 10
                                         1,    'u',  7,    'E',  '2', 'U', '+', 's', 'i', 'p',
                                         8,    '!',  '^',  '.',  '*', '$', '!', 'x', '!', 0},
         "a.b.\t3600\tIN\tNAPTR\t100 10 \"u\" \"E2U+sip\" \"!^.*$!x!\" .\n\n"},
        {"NAPTR strings stop at a zero byte",
         fields(35, 12) + bytes{0, 1, 0, 2, 3, 'a', 0, 'b', 0, 0, 0xC0, 0x0E},
         "a.b.\t3600\tIN\tNAPTR\t1 2 \"a\" \"\" \"\" b.\n\n"},
        {"UINFO stops at a zero byte", fields(100, 4) + bytes{'h', 'i', 0, 'x'},
         "a.b.\t3600\tIN\tUINFO\thi\n\n"},
        {"UINFO without a zero byte", fields(100, 2) + bytes{'h', 'i'},
         "a.b.\t3600\tIN\tUINFO\thi\n\n"},
        {"UID", fields(101, 4) + bytes{0x00, 0x00, 0x03, 0xE8}, "a.b.\t3600\tIN\tUID\t1000\n\n"},
        {"GID", fields(102, 4) + bytes{0xFF, 0xFF, 0xFF, 0xFE},
         "a.b.\t3600\tIN\tGID\t4294967294\n\n"},
        {"MD", fields(3, 1) + bytes{0}, "a.b.\t3600\tIN\tMD\t?3?\n\n"},
        {"NULL with data", fields(10, 3) + bytes{1, 2, 3}, "a.b.\t3600\tIN\tNULL\t?10?\n\n"},
        {"type and class both misses print their own digits", fields(99, 0, 2),
         "a.b.\t3600\t2\t99\t?99?\n\n"},
    };
}

TEST(PrintRecord, WellFormedRecords) {
    for (const record_case &c : well_formed_cases()) {
        SCOPED_TRACE(c.note);
        // The whole dump is compared, so an extra or missing empty line after the record fails the
        // case as well.
        EXPECT_EQ(dump(reply_head + c.record), dump_head + c.output);
    }
}

// Records that cannot print whole: the dump ends with the malformed marker, never reading
// past the message.
TEST(PrintRecord, BrokenRecords) {
    // A size error names the bytes the printer consumed and the RDLENGTH. The NS pointer uses 2 of
    // 3 bytes, so it reports found 2, while the X25 string takes its length byte plus 5, so it
    // reports found 6 although only the two characters inside the data are shown. Checks made
    // before anything is read report found 0. The zeros appended to the short AAAA and LOC records
    // make sure that RDLENGTH, and not the end of the message, is what rejects them.
    const std::vector<record_case> cases = {
        {"A of class IN with RDLENGTH 5", fields(1, 5) + bytes{1, 2, 3, 4, 5},
         "a.b.\t3600\tIN\tA\n;; packet size error (found 0, dlen was 5)\n" + malformed},
        {"WKS shorter than address and protocol", fields(11, 4) + bytes{1, 2, 3, 4},
         "a.b.\t3600\tIN\tWKS\n;; packet size error (found 0, dlen was 4)\n" + malformed},
        {"GID of 2 bytes", fields(102, 2) + bytes{0, 1},
         "a.b.\t3600\tIN\tGID\n;; packet size error (found 0, dlen was 2)\n" + malformed},
        {"name shorter than RDLENGTH", fields(2, 3) + bytes{0xC0, 0x0C, 0},
         "a.b.\t3600\tIN\tNS\ta.b.\n;; packet size error (found 2, dlen was 3)\n" + malformed},
        {"X25 string longer than the data", fields(19, 3) + bytes{5, 'a', 'b', 'c', 'd', 'e'},
         "a.b.\t3600\tIN\tX25\t\"ab\"\n;; packet size error (found 6, dlen was 3)\n" + malformed},
        {"HINFO with RDLENGTH 0 inside the message", fields(13, 0) + bytes{0},
         "a.b.\t3600\tIN\tHINFO\t\"\"\"?\"\n;; *** Warning *** OS-type missing\n"
         ";; packet size error (found 1, dlen was 0)\n" +
             malformed},
        {"HINFO with RDLENGTH 0 at the message end", fields(13, 0),
         "a.b.\t3600\tIN\tHINFO\t\"" + malformed},
        {"data running past the message end", fields(1, 256) + bytes{1, 2, 3, 4},
         "a.b.\t3600\tIN\tA" + malformed},
        {"fixed fields cut off", bytes{0xC0, 0x0C, 0x00, 0x01, 0x00}, malformed},
        {"owner pointer looping on itself", bytes{0xC0, RECORD_AT} + fields(1, 4), malformed},
        {"name inside the data undecodable", fields(2, 2) + bytes{0xC0, 0x30},
         "a.b.\t3600\tIN\tNS\t" + malformed},
        {"MX whose name lies past the message", fields(15, 2) + bytes{0x00, 0x0A},
         "a.b.\t3600\tIN\tMX\t10 " + malformed},
        {"SOA numbers cut off", fields(6, 4) + bytes{0xC0, 0x0C, 0xC0, 0x0E, 0, 0, 0},
         "a.b.\t3600\tIN\tSOA\ta.b. b. (\n" + malformed},
        {"SRV numbers cut off", fields(33, 3) + bytes{0, 1, 0}, "a.b.\t3600\tIN\tSRV" + malformed},
        {"NAPTR string running past the message", fields(35, 6) + bytes{0, 1, 0, 2, 9, 'a'},
         "a.b.\t3600\tIN\tNAPTR\t1 2 \"a" + malformed},
        {"KEY shorter than its fixed fields", fields(25, 2) + bytes{0x01, 0x00, 3, 5},
         "a.b.\t3600\tIN\tKEY" + malformed},
        {"SIG shorter than its fixed fields", fields(24, 17) + sig_fields,
         "a.b.\t3600\tIN\tSIG" + malformed},
        {"SIG whose signer name ends past the data",
         fields(24, 19) + sig_fields + bytes{0xC0, 0x0C},
         "a.b.\t3600\tIN\tSIG A\t5\t; LABELS WRONG (3 should be 2)\n\t (\n"
         "\t20231114221320 19700101000000 12345 a.b." +
             malformed},
        {"AAAA shorter than an address",
         fields(28, 4) + bytes{0x20, 0x01, 0x0D, 0xB8} + repeated(0, 12),
         "a.b.\t3600\tIN\tAAAA" + malformed},
        {"LOC shorter than its fields",
         fields(29, 4) + bytes{0, 0x12, 0x16, 0x13} + repeated(0, 12),
         "a.b.\t3600\tIN\tLOC" + malformed},
        {"LOC without data", fields(29, 0), "a.b.\t3600\tIN\tLOC" + malformed},
    };
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.note);
        // The text printed before the failure is compared too, which pins how far each record type
        // gets before it gives up.
        EXPECT_EQ(dump(reply_head + c.record), dump_head + c.output);
    }
}

// Every cut of every record above, under the address sanitizer: never a read past the cut.
TEST(PrintRecord, EveryCutOfEveryRecordEndsCleanly) {
    // The well-formed table is used again here, so a record type added there gets its cuts tested
    // without further work.
    for (const record_case &c : well_formed_cases()) {
        SCOPED_TRACE(c.note);
        bytes message = reply_head + c.record;
        // The first cut, at RECORD_AT, leaves no byte of the record at all. The second bound
        // limits a long record to 64 cuts, which matters for the KEY with 5107 key bytes; shorter
        // records are cut at every length below their full size.
        for (std::size_t length = RECORD_AT; length < message.size() && length < RECORD_AT + 64;
             ++length) {
            exact_buffer buffer(message, length);
            std::string text = capture(
                [&](std::FILE *stream) { print_message(buffer.data(), buffer.length(), stream); });
            // No cut may end in the truncated marker. The question is always whole here, and
            // anything missing from a record counts as malformed.
            EXPECT_TRUE(text.ends_with(malformed)) << length << ": " << text;
        }
    }
}

// print_record needs no message header, only a reader placed on the owner name. The empty line
// seen in full dumps is absent, because it comes from the section and not from the record.
TEST(PrintRecord, DirectCallsReturnThePositionAfterTheRecord) {
    // a.b A 192.0.2.1 in a buffer of its own, followed by one unrelated byte.
    const bytes message = {1,    'a',  1,    'b',  0,    0x00, 0x01, 0x00, 0x01, 0x00,
                           0x00, 0x0E, 0x10, 0x00, 0x04, 192,  0,    2,    1,    0x55};
    exact_buffer buffer(message, message.size());
    wire_reader r = wire_read(buffer.data(), buffer.length());
    bool printed = false;
    std::string text = capture([&](std::FILE *stream) { printed = print_record(r, stream); });
    EXPECT_EQ(text, "a.b.\t3600\tIN\tA\t192.0.2.1\n");
    EXPECT_TRUE(printed);
    // The record is 5 name bytes, 10 bytes of fixed fields and 4 of address, so 19 is the offset
    // of the unrelated byte 0x55. A caller can go on with the next record from there.
    EXPECT_EQ(r.pos, 19);
}

// A count of 0 is a success that writes neither the heading nor the closing empty line and leaves
// the reader where it was. This is how a full dump comes to leave out its empty sections.
TEST(PrintSection, CountZeroPrintsNothing) {
    const std::uint8_t message[] = {0};
    wire_reader r = wire_read(message, 1);
    bool printed = false;
    std::string text =
        capture([&](std::FILE *stream) { printed = print_section(r, 0, stream, "HEADING\n"); });
    EXPECT_EQ(text, "");
    EXPECT_TRUE(printed);
    EXPECT_EQ(r.pos, 0);
}

// The first record is 14 bytes long, so the second starts at offset 14 with a pointer to offset 0,
// the owner of the first. The buffer has no header, so offset 0 is a usable name here. The PTR
// data points to the same place and prints x. again.
TEST(PrintSection, TwoRecordsThenAnEmptyLine) {
    const bytes message = {1,    'x',  0,    0x00, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00,
                           0x01, 0x00, 0x01, 0,    0xC0, 0x00, 0x00, 0x0C, 0x00, 0x01,
                           0x00, 0x00, 0x00, 0x02, 0x00, 0x02, 0xC0, 0x00};
    exact_buffer buffer(message, message.size());
    wire_reader r = wire_read(buffer.data(), buffer.length());
    bool printed = false;
    std::string text =
        capture([&](std::FILE *stream) { printed = print_section(r, 2, stream, "H:\n"); });
    EXPECT_EQ(text, "H:\nx.\t1\tIN\tNS\t.\nx.\t2\tIN\tPTR\tx.\n\n");
    EXPECT_TRUE(printed);
    // Both records took exactly their 14 bytes, which leaves the reader at the end of the 28-byte
    // buffer.
    EXPECT_EQ(r.pos, static_cast<std::ptrdiff_t>(buffer.length()));
}

// A dot is added unless the text already ends in one. The test looks at the last character only,
// so the label "a." counts as finished because its escaped form ends in a dot, and the root is not
// doubled.
TEST(RecordNameText, FinalDotRule) {
    const struct {
        bytes wire;
        const char *text;
        const char *note;
    } cases[] = {
        {{0}, ".", "root"},
        {{1, 'a', 1, 'b', 0}, "a.b.", "a dot appended"},
        {{2, 'a', '.', 0}, "a\\.", "text already ends in an (escaped) dot: none added"},
        {{3, 'a', ' ', 'b', 0}, "a\\032b.", "escapes from the codec"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.note);
        exact_buffer buffer(c.wire, c.wire.size());
        // NAME_TEXT_SIZE is taken to have room for the decoded name, the added dot and the closing
        // NUL of each case here.
        char text[NAME_TEXT_SIZE];
        wire_reader r = wire_read(buffer.data(), buffer.length());
        EXPECT_TRUE(record_name_text(r, text, sizeof text));
        EXPECT_EQ(r.pos, static_cast<std::ptrdiff_t>(buffer.length()));
        EXPECT_STREQ(text, c.text);
    }
}

// With the dot, the text needs three bytes: a, the dot and the NUL. With two bytes the name itself
// decodes, yet the call must fail and not return a name without its dot.
TEST(RecordNameText, DotMustFit) {
    const bytes wire = {1, 'a', 0};
    exact_buffer buffer(wire, wire.size());
    char text[2];
    wire_reader r = wire_read(buffer.data(), buffer.length());
    EXPECT_FALSE(record_name_text(r, text, 2)) << "a fits with its NUL, a. does not";
    // A failed call leaves the position at the start of the name, so the same reader can be used
    // again with the larger buffer below.
    EXPECT_EQ(r.pos, 0);
    char room[3];
    EXPECT_TRUE(record_name_text(r, room, 3));
    EXPECT_STREQ(room, "a.");
}

// The pointer bytes 0xC1 and 0x04 hold the offset 0x104 in their low 14 bits. Four bytes of name
// and 256 of filler put the root byte exactly there, at 260, so the name is valid when the whole
// message may be used.
TEST(RecordNameText, DecodesWithin255BytesOfTheName) {
    // A pointer from the name to a suffix more than 255 bytes after it is out of reach,
    // even inside the message.
    // Layout: @0 "a" then a pointer to offset 0x104 = 260, where a root byte lies.
    bytes m = {1, 'a', 0xC1, 0x04};
    m = m + repeated('x', 256) + bytes{0};
    exact_buffer buffer(m, m.size());
    char text[NAME_TEXT_SIZE];
    wire_reader r = wire_read(buffer.data(), buffer.length());
    EXPECT_FALSE(record_name_text(r, text, sizeof text));
    // The question printer decodes against the whole message and does reach it.
    std::string out =
        capture([&](std::FILE *stream) { EXPECT_TRUE(print_question_name(r, stream)); });
    // The reader still stands at offset 0 after the failed call, so both functions decode the same
    // name. The question printer writes it without a final dot.
    EXPECT_EQ(out, "a");
}

// The name starts at offset 0, so the window covers offsets 0 to 254. A root byte at 254 is the
// last one within reach, and at 255 it is just outside, although the message goes on to 300 bytes.
TEST(RecordNameText, WindowEndsExactly255BytesPastTheName) {
    // "a" then a pointer to a root byte at the given offset, inside a 300-byte message.
    const struct {
        // One byte is enough because both targets lie below 256; it becomes the low half of the
        // pointer, and the high half stays 0xC0.
        std::uint8_t target;
        bool decodes;
    } cases[] = {{254, true}, {255, false}};
    for (const auto &c : cases) {
        // The conversion to int makes the trace show a number, since an 8-bit value would be
        // printed as a character.
        SCOPED_TRACE(int{c.target});
        bytes m = bytes{1, 'a', 0xC0, c.target} + repeated('x', 296);
        // The filler byte x is 0x78, which is not a valid label length, so only a jump to exactly
        // this offset finds a root byte.
        m[c.target] = 0;
        exact_buffer buffer(m, m.size());
        char text[NAME_TEXT_SIZE];
        wire_reader r = wire_read(buffer.data(), buffer.length());
        const bool decoded = record_name_text(r, text, sizeof text);
        EXPECT_EQ(decoded, c.decodes);
        if (c.decodes) {
            // The position moves past the two label bytes and the two pointer bytes to 4, and not
            // to the place where the pointer leads.
            EXPECT_EQ(r.pos, 4);
            EXPECT_STREQ(text, "a.");
        }
    }
}

} // namespace
