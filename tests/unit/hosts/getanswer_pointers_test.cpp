// The answer parser on CNAME chains compressed as servers send them: every owner is a
// pointer to the question or to an earlier CNAME target, and each must read as the name
// at that place, whichever names came before it.
#include "lookup/thread_record.h"
#include "support/message_builder.h"

#include "frame/frame.h"
#include "hosts/hosts.h"
#include "platform/platform.h"
#include "support/support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace dnsstub;

using namespace message_builder;

namespace {

constexpr std::uint32_t TTL_HOUR = 3600;

// Offset 12: the question alpha.test A IN (".test" at offset 18).
const bytes question_alpha = question("alpha.test");

// Offset 28: alpha.test CNAME beta.test, the owner a pointer to the question name, the
// target at offset 40: "beta" then a pointer to ".test".
const bytes cname_alpha_beta =
    record(pointer(12), TYPE_CNAME, cat({labels("beta"), pointer(18)}), CLASS_IN, TTL_HOUR);

// Offset 47: beta.test CNAME gamma.test, the owner a pointer to beta's name, the target
// at offset 59: "gamma" then a pointer to ".test".
const bytes cname_beta_gamma =
    record(pointer(40), TYPE_CNAME, cat({labels("gamma"), pointer(18)}), CLASS_IN, TTL_HOUR);

// An A record whose owner is a pointer to `offset`, address 192.0.2.`last`.
bytes a_at(std::uint8_t offset, std::uint8_t last) {
    return record(pointer(offset), TYPE_A, {192, 0, 2, last}, CLASS_IN, TTL_HOUR);
}

constexpr std::uint8_t ALPHA_AT = 12;
constexpr std::uint8_t BETA_AT = 40;
constexpr std::uint8_t GAMMA_AT = 59;

std::string asked_for(const std::string &asked, const std::string &got) {
    return "gethostby*.getanswer: asked for \"" + asked + "\", got \"" + got + "\"";
}

struct chain_case {
    const char *note;
    bytes message;
    std::string name;
    std::vector<std::string> aliases;
    std::vector<int> lasts; // the addresses' last bytes
    std::vector<std::string> warnings;
};

TEST(GetAnswerPointers, Table) {
    const std::vector<chain_case> cases = {
        {"each owner a pointer to the target before it",
         cat({header(1, 3), question_alpha, cname_alpha_beta, cname_beta_gamma, a_at(GAMMA_AT, 3)}),
         "gamma.test",
         {"alpha.test", "beta.test"},
         {3},
         {}},
        {"an owner pointing at an older target is that target's name",
         cat({header(1, 4), question_alpha, cname_alpha_beta, cname_beta_gamma, a_at(BETA_AT, 9),
              a_at(GAMMA_AT, 3)}),
         "gamma.test",
         {"alpha.test", "beta.test"},
         {3},
         {asked_for("gamma.test", "beta.test")}},
        {"an owner pointing at the question after a CNAME is the question's name",
         cat({header(1, 3), question_alpha, cname_alpha_beta, a_at(ALPHA_AT, 9), a_at(BETA_AT, 3)}),
         "beta.test",
         {"alpha.test"},
         {3},
         {asked_for("beta.test", "alpha.test")}},
        {"owners pointing at the question without a CNAME",
         cat({header(1, 2), question_alpha, a_at(ALPHA_AT, 1), a_at(ALPHA_AT, 2)}),
         "alpha.test",
         {},
         {1, 2},
         {}},
    };
    for (const chain_case &c : cases) {
        SCOPED_TRACE(c.note);
        testing_support::reset_library_state();
        test_change_settings(
            [&](resolver_record &rs) { rs.options = RESOPT_INIT | RESOPT_RECURS; });
        test_thread_record().hosts.entry.h_addrtype = 2;
        test_thread_record().hosts.entry.h_length = 4;
        testing_support::event_recorder recorder;
        dnsstub_hostent *entry =
            getanswer(test_lookup_context(), test_thread_record().hosts, c.message.data(),
                      static_cast<int>(c.message.size()), TYPE_A);
        std::vector<std::string> warnings;
        for (const auto &e : recorder.events)
            warnings.push_back(e.text);
        EXPECT_EQ(warnings, c.warnings);
        ASSERT_EQ(entry, &test_thread_record().hosts.entry);
        EXPECT_EQ(std::string(entry->h_name), c.name);
        std::vector<std::string> aliases;
        for (char **p = entry->h_aliases; *p != nullptr; ++p)
            aliases.push_back(*p);
        EXPECT_EQ(aliases, c.aliases);
        std::vector<int> lasts;
        for (char **p = entry->h_addr_list; *p != nullptr; ++p)
            lasts.push_back(static_cast<std::uint8_t>((*p)[3]));
        EXPECT_EQ(lasts, c.lasts);
    }
    testing_support::reset_library_state();
}

} // namespace
