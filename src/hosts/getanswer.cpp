// The answer parser: the reply to an A or AAAA query becomes the context's host entry. Nothing in
// the reply is taken on faith: every read is bounded by the message end, every name must be a host
// name, and records that do not fit the question are passed over.
#include "debug/debug.h"
#include "frame/frame.h"
#include "hosts/hosts.h"
#include "wire/wire.h"

#include <cstring>

namespace dnsstub {

namespace {

constexpr int ALIGNMENT = 4;
constexpr int WARNING_PRIORITY = 5;

enum class step {
    next, // go on with the next record
    stop, // end the walk, keeping what was accepted
    fail, // fail the call whatever was accepted
};

// A name already written out in the text area, and where its wire form starts in the
// message. Compressing servers write nearly every owner as a pointer to the question or
// to the last CNAME target: such an owner is copied from the area, not read again.
struct known_name {
    std::ptrdiff_t offset = -1; // -1: none
    const char *text = nullptr;
    int size = 0; // NUL included; never the root's 1
};

struct walk_state {
    wire_reader reply; // at the next record
    lookup_context *cx;
    host_entry_store *store; // the host entry and its storage
    int at;                  // write position in the text area
    int free_count;          // the alignment gaps are not taken off it
    int aliases;
    int addresses;
    bool told_too_many;
    int query_type;
    bool cut; // the stored reply is the head of a longer one
    known_name question;
    known_name target; // of the last CNAME taken
};

struct record {
    char *owner;
    int owner_size;           // NUL included
    const char *owner_source; // the known name's text it was copied from, or null
    int type;
    int rclass;
    int rdlength;
    wire_reader data; // at the first byte of the data
    std::ptrdiff_t data_end;
};

dnsstub_hostent *fail() {
    os_set_error_wsa(WSANO_RECOVERY);
    return nullptr;
}

char *write_position(const walk_state &w) {
    return w.store->text + (w.at < HOST_ENTRY_TEXT_SIZE ? w.at : HOST_ENTRY_TEXT_SIZE);
}

// What a name written at the position may take: the free count, and never more than
// the area really has left.
int room(const walk_state &w) {
    int left = HOST_ENTRY_TEXT_SIZE - w.at;
    return w.free_count < left ? w.free_count : left;
}

void keep(walk_state &w, int size) {
    w.at += size;
    w.free_count -= size;
}

bool name_too_long(int size) { return size >= HOST_NAME_SIZE_LIMIT; }

int text_size(const char *text) { return static_cast<int>(std::strlen(text)) + 1; }

// Remembers a name just read from `offset` and written at `text`, when a pointer to it
// reads the same (wire_take_name_pointable).
void remember(known_name &k, std::ptrdiff_t offset, bool pointable, const char *text, int size) {
    // The root's text is shorter than the room its reading needs: it is always read.
    if (!pointable || size <= 1) return;
    k = {offset, text, size};
}

// The known name that the name at the reader is nothing but a pointer to, or null.
const known_name *known_at(const walk_state &w) {
    const int offset = wire_name_pointer(w.reply);
    if (offset < 0) return nullptr;
    if (offset == w.question.offset) return &w.question;
    if (offset == w.target.offset) return &w.target;
    return nullptr;
}

// The owner from a known name, moving past its pointer: what wire_take_name would give.
bool copy_known(walk_state &w, const known_name &k, record &r) {
    if (k.size > room(w)) return false;
    std::memcpy(r.owner, k.text, static_cast<std::size_t>(k.size));
    r.owner_size = k.size;
    r.owner_source = k.text;
    wire_skip(w.reply, POINTER_SIZE);
    return true;
}

// The question becomes h_name and the asked name at the start of the text area.
bool read_question(walk_state &w) {
    wire_skip(w.reply, DNS_HEADER_SIZE);
    if (!wire_ok(w.reply) || wire_get16(w.reply.msg + QDCOUNT_OFFSET) != 1) return false;
    const std::ptrdiff_t question = w.reply.pos;
    bool pointable = false;
    if (!wire_take_name_pointable(w.reply, w.store->text, HOST_ENTRY_TEXT_SIZE, pointable) ||
        !host_name_ok(w.store->text))
        return false;
    wire_skip(w.reply, QUESTION_TAIL_SIZE);
    if (!wire_ok(w.reply)) return false;
    const int size = text_size(w.store->text);
    if (name_too_long(size)) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_LONG_NAME);
        return false;
    }
    w.store->entry.h_name = w.store->text;
    keep(w, size);
    remember(w.question, question, pointable, w.store->text, size);
    w.store->entry.h_aliases = w.store->aliases;
    w.store->entry.h_addr_list = w.store->addrs;
    w.store->aliases[0] = nullptr;
    w.store->addrs[0] = nullptr;
    return true;
}

// Whether the reader ran past the end of a cut reply: the rest was cut off, not
// malformed. Anything malformed before the cut is judged as in a whole reply.
bool ran_past_cut(const walk_state &w) {
    return w.cut && w.reply.failure == wire_failure::past_end;
}

// The owner goes tentatively to the write position; the position moves only when the
// owner is kept, so a passed-over record's owner is overwritten by the next.
step read_record(walk_state &w, record &r) {
    r.owner = write_position(w);
    if (const known_name *k = known_at(w)) {
        if (!copy_known(w, *k, r)) return step::stop;
    } else {
        if (!wire_take_name(w.reply, r.owner, room(w)) || !host_name_ok(r.owner)) {
            // An owner cut off by the end of a cut reply is where the cut fell.
            if (!ran_past_cut(w)) report_answer_cause(w.cx->report, DNSSTUB_CAUSE_BAD_RECORD_NAME);
            return step::stop;
        }
        r.owner_size = text_size(r.owner);
    }
    r.type = wire_take16(w.reply);
    r.rclass = wire_take16(w.reply);
    wire_take32(w.reply); // the TTL
    r.rdlength = wire_take16(w.reply);
    r.data = w.reply;
    wire_skip(w.reply, r.rdlength);
    r.data_end = w.reply.pos;
    // A record crossing the end of a cut reply is where the cut fell, as with a cut owner;
    // in a whole reply it runs past the message and the reply is malformed.
    if (ran_past_cut(w)) return step::stop;
    if (!wire_ok(w.reply)) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_MALFORMED);
        return step::fail;
    }
    return step::next;
}

// Every CNAME is taken: its owner becomes an alias, its target the name later address
// records must carry. An owner too long to keep is not listed, so no alias points at
// text that a later conversion may write over.
step take_cname(walk_state &w, const record &r) {
    if (w.aliases == HOST_ENTRY_LIST_MAX) return step::next;
    char target[NAME_TEXT_SIZE];
    bool pointable = false;
    wire_reader data = r.data;
    if (!wire_take_name_pointable(data, target, sizeof target, pointable) ||
        !host_name_ok(target)) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_BAD_RECORD_NAME);
        return step::stop;
    }
    if (data.pos != r.data_end) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_MALFORMED);
        return step::fail;
    }
    if (name_too_long(r.owner_size)) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_LONG_NAME);
        return step::stop;
    }
    w.store->aliases[w.aliases++] = r.owner;
    keep(w, r.owner_size);
    int target_size = text_size(target);
    if (target_size > room(w) || name_too_long(target_size)) {
        report_answer_cause(w.cx->report, name_too_long(target_size) ? DNSSTUB_CAUSE_LONG_NAME
                                                                     : DNSSTUB_CAUSE_NO_ROOM);
        return step::stop;
    }
    std::memcpy(write_position(w), target, static_cast<std::size_t>(target_size));
    w.store->entry.h_name = write_position(w);
    remember(w.target, r.data.pos, pointable, w.store->entry.h_name, target_size);
    keep(w, target_size);
    return step::next;
}

void warn_other_type(const walk_state &w, int type) {
    char class_spare[NUMBER_TEXT_SIZE], asked_spare[NUMBER_TEXT_SIZE], got_spare[NUMBER_TEXT_SIZE];
    log_message(WARNING_PRIORITY, "gethostby*.getanswer: asked for \"%s %s %s\", got type \"%s\"",
                w.store->text, class_name(CLASS_IN, class_spare),
                type_name(w.query_type, asked_spare), type_name(type, got_spare));
}

step take_address(walk_state &w, const record &r) {
    // An owner copied from the text h_name points at is that name.
    if (r.owner_source != w.store->entry.h_name &&
        !ascii_equal_nocase(r.owner, w.store->entry.h_name)) {
        log_message(WARNING_PRIORITY, "gethostby*.getanswer: asked for \"%s\", got \"%s\"",
                    w.store->entry.h_name, r.owner);
        return step::next;
    }
    if (r.rdlength != w.store->entry.h_length) return step::next;
    report_address_found(w.cx->report);
    if (w.addresses == 0) {
        // The canonical name takes the letter case of the first address record's owner.
        w.store->entry.h_name = r.owner;
        keep(w, r.owner_size);
    }
    w.at += ALIGNMENT - w.at % ALIGNMENT;
    if (HOST_ENTRY_TEXT_SIZE - w.at < r.rdlength + 1) {
        trace_print(*w.cx, "size (%d) too big\n", r.rdlength);
        report_dropped(w.cx->report, DNSSTUB_DROPPED_ENTRY_TEXT);
        return step::stop;
    }
    if (w.addresses == HOST_ENTRY_LIST_MAX) {
        if (!w.told_too_many)
            trace_print(*w.cx, "Too many addresses (%d)\n", HOST_ENTRY_LIST_SLOTS);
        report_dropped(w.cx->report, DNSSTUB_DROPPED_ENTRY_SLOTS);
        w.told_too_many = true;
        return step::next;
    }
    w.store->addrs[w.addresses++] = write_position(w);
    std::memcpy(write_position(w), wire_here(r.data), static_cast<std::size_t>(r.rdlength));
    keep(w, r.rdlength);
    return step::next;
}

step walk_record(walk_state &w) {
    record r{};
    step s = read_record(w, r);
    if (s != step::next) return s;
    if (r.rclass != CLASS_IN) {
        s = step::next;
    } else if (r.type == TYPE_CNAME) {
        s = take_cname(w, r);
    } else if (r.type != w.query_type) {
        warn_other_type(w, r.type);
        s = step::next;
    } else {
        s = take_address(w, r);
    }
    return s;
}

int kept_addresses(const walk_state &w) {
    int n = 0;
    while (n < w.addresses && w.store->addrs[n] != nullptr)
        ++n;
    return n;
}

// A query in random letter case may get owners spelt out in that case: every name of the
// entry that is the question's takes the question's case, which is the caller's.
void question_case(walk_state &w) {
    auto take = [&w](char *name) {
        if (name != w.store->text && ascii_equal_nocase(name, w.store->text))
            std::memcpy(name, w.store->text, static_cast<std::size_t>(text_size(w.store->text)));
    };
    take(w.store->entry.h_name);
    for (int i = 0; i < w.aliases; ++i)
        take(w.store->aliases[i]);
}

dnsstub_hostent *finish(walk_state &w) {
    if (w.addresses == 0) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_NO_ADDRESS);
        return fail();
    }
    w.store->aliases[w.aliases] = nullptr;
    w.store->addrs[w.addresses] = nullptr;
    if (w.cx->config.options & RESOPT_RANDOMCASE) question_case(w);
    if (w.cx->config.options & RESOPT_INET6) {
        char *position = write_position(w);
        map_entry_v6(*w.store, position, w.free_count);
        // Records passed over still move the position; the mapping may find no room.
        report_addresses_kept(w.cx->report, kept_addresses(w), w.cut);
        if (w.store->addrs[0] == nullptr) {
            report_answer_cause(w.cx->report, DNSSTUB_CAUSE_NO_ROOM);
            return fail();
        }
    } else {
        report_addresses_kept(w.cx->report, w.addresses, w.cut);
    }
    os_set_error_wsa(0);
    return &w.store->entry;
}

} // namespace

dnsstub_hostent *getanswer(lookup_context &cx, host_entry_store &store, const std::uint8_t *reply,
                           int reply_length, int query_type, bool cut) {
    store.entry.h_name = nullptr;
    if (reply == nullptr || reply_length < 0) return fail();
    walk_state w{};
    w.cx = &cx;
    w.reply = wire_read(reply, reply_length);
    w.store = &store;
    w.free_count = HOST_ENTRY_TEXT_SIZE;
    w.query_type = query_type;
    w.cut = cut;
    if (!read_question(w)) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_BAD_QUESTION);
        return fail();
    }
    int ancount = wire_get16(reply + ANCOUNT_OFFSET);
    if (ancount == 0) {
        report_answer_cause(w.cx->report, DNSSTUB_CAUSE_NO_DATA);
        return fail();
    }
    for (int i = 0; i < ancount && wire_left(w.reply) > 0; ++i) {
        step s = walk_record(w);
        if (s == step::fail) return fail();
        if (s == step::stop) break;
    }
    return finish(w);
}

} // namespace dnsstub
