// Scripted replies that several network tests send, as scenario steps.
#pragma once

#include <string>

namespace testing_net {

// A TCP or UDP reply with the query's id (the server writes it) that carries another
// question, evil.attacker.test A IN, and an answer for that name: 10.0.0.6.
const std::string OTHER_QUESTION_REPLY = "raw:"
                                         "0000"               // ID
                                         "8580"               // QR AA RD RA, NOERROR
                                         "0001000100000000"   // 1 question, 1 answer
                                         "046576696c"         // "evil"
                                         "0861747461636b6572" // "attacker"
                                         "0474657374"         // "test"
                                         "00"                 // root
                                         "00010001"           // A IN
                                         "c00c00010001"       // owner, A IN
                                         "0000012c"           // TTL 300
                                         "00040a000006";      // 10.0.0.6

// Over TCP, a reply to "www.example.com A" with the query's id whose one address record
// belongs to x.www.example.com: the answer parser reports it to the system log.
const std::string OTHER_OWNER_REPLY = "raw:"
                                      "0000"                               // ID
                                      "8180"                               // QR RD RA, NOERROR
                                      "0001000100000000"                   // 1 question, 1 answer
                                      "03777777076578616d706c6503636f6d00" // www.example.com
                                      "00010001"                           // A IN
                                      "0178c00c00010001"                   // x.www.example.com A IN
                                      "0000012c0004c0000201";

// The deepest road of a lookup: a truncated datagram, then that reply over TCP.
const std::string DEEPEST_SCENARIO = "udp * tc\ntcp * " + OTHER_OWNER_REPLY + "\n";

} // namespace testing_net
