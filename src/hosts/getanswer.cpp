// The answer parser: the reply to an A or AAAA query becomes host_entry. Nothing in the
// reply is taken on faith: every read is bounded by the message end, every name must be
// a host name, and records that do not fit the question are passed over.
#include "debug/debug.h"
#include "frame/frame.h"
#include "hosts/hosts.h"
#include "wire/wire.h"

#include <cstring>

namespace {

// RFC 1035 4.1: the header, the question's fixed tail, a record's fixed fields.
constexpr int QUESTION_TAIL_SIZE = 4;
constexpr int RECORD_FIXED_SIZE = 10;
constexpr int RECORD_CLASS_OFFSET = 2;
constexpr int RECORD_RDLENGTH_OFFSET = 8;
constexpr int TYPE_CNAME = 5;
constexpr int CLASS_IN = 1;
constexpr int ALIGNMENT = 4;
constexpr int WARNING_PRIORITY = 5;
constexpr std::uint8_t POINTER_KIND = 0xC0;
constexpr int POINTER_OFFSET_MASK = 0x3FFF;
constexpr int POINTER_SIZE = 2;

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
    const std::uint8_t *msg;
    const std::uint8_t *end;
    const std::uint8_t *cursor;
    int at;         // write position in the text area
    int free_count; // the alignment gaps are not taken off it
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
    const std::uint8_t *data;
    const std::uint8_t *data_end;
};

dnsstub_hostent *fail() {
    os_set_error_wsa(WSANO_RECOVERY);
    return nullptr;
}

char *write_position(const walk_state &w) {
    return host_entry_text + (w.at < HOST_ENTRY_TEXT_SIZE ? w.at : HOST_ENTRY_TEXT_SIZE);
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

// Remembers a name just read from `at` and written at `text`, when a pointer to it reads
// the same (name_expand_pointable).
void remember(known_name &k, const walk_state &w, const std::uint8_t *at, bool pointable,
              const char *text, int size) {
    // The root's text is shorter than the room its reading needs: it is always read.
    if (!pointable || size <= 1) return;
    k = {at - w.msg, text, size};
}

// The known name that the name at `at` is nothing but a pointer to, or null.
const known_name *known_at(const walk_state &w, const std::uint8_t *at) {
    if (w.end - at < POINTER_SIZE || (at[0] & POINTER_KIND) != POINTER_KIND) return nullptr;
    const int offset = wire_get16(at) & POINTER_OFFSET_MASK;
    if (offset == w.question.offset) return &w.question;
    if (offset == w.target.offset) return &w.target;
    return nullptr;
}

// The owner from a known name: what name_expand would give for the pointer.
int copy_known(const walk_state &w, const known_name &k, record &r) {
    if (k.size > room(w)) {
        os_set_error(WSAEMSGSIZE); // as the failed read would leave it
        return -1;
    }
    std::memcpy(r.owner, k.text, static_cast<std::size_t>(k.size));
    r.owner_size = k.size;
    r.owner_source = k.text;
    return POINTER_SIZE;
}

// The question becomes h_name and the asked name at the start of the text area.
bool read_question(walk_state &w) {
    if (w.end - w.msg < DNS_HEADER_SIZE) return false;
    if (wire_get16(w.msg + QDCOUNT_OFFSET) != 1) return false;
    const std::uint8_t *question = w.msg + DNS_HEADER_SIZE;
    bool pointable = false;
    int n = name_expand_pointable(w.msg, w.end, question, host_entry_text, HOST_ENTRY_TEXT_SIZE,
                                  pointable);
    if (n < 0 || !host_name_ok(host_entry_text)) return false;
    if (w.end - question < n + QUESTION_TAIL_SIZE) return false;
    w.cursor = question + n + QUESTION_TAIL_SIZE;
    const int size = text_size(host_entry_text);
    if (name_too_long(size)) return false;
    host_entry.h_name = host_entry_text;
    keep(w, size);
    remember(w.question, w, question, pointable, host_entry_text, size);
    host_entry.h_aliases = host_entry_aliases;
    host_entry.h_addr_list = host_entry_addrs;
    host_entry_aliases[0] = nullptr;
    host_entry_addrs[0] = nullptr;
    return true;
}

// The owner goes tentatively to the write position; the position moves only when the
// owner is kept, so a passed-over record's owner is overwritten by the next.
step read_record(walk_state &w, record &r) {
    r.owner = write_position(w);
    int n;
    if (const known_name *k = known_at(w, w.cursor)) {
        n = copy_known(w, *k, r);
        if (n < 0) return step::stop;
    } else {
        n = name_expand(w.msg, w.end, w.cursor, r.owner, room(w));
        if (n < 0 || !host_name_ok(r.owner)) return step::stop;
        r.owner_size = text_size(r.owner);
    }
    // A record crossing the end of a cut reply is where the cut fell, as with a cut owner;
    // in a whole reply it runs past the message and the reply is malformed.
    const step crossing = w.cut ? step::stop : step::fail;
    const std::uint8_t *fixed = w.cursor + n;
    if (w.end - fixed < RECORD_FIXED_SIZE) return crossing;
    r.type = wire_get16(fixed);
    r.rclass = wire_get16(fixed + RECORD_CLASS_OFFSET);
    r.rdlength = wire_get16(fixed + RECORD_RDLENGTH_OFFSET);
    r.data = fixed + RECORD_FIXED_SIZE;
    if (w.end - r.data < r.rdlength) return crossing;
    r.data_end = r.data + r.rdlength;
    return step::next;
}

// Every CNAME is taken: its owner becomes an alias, its target the name later address
// records must carry. An owner too long to keep is not listed, so no alias points at
// text that a later conversion may write over.
step take_cname(walk_state &w, const record &r) {
    if (w.aliases == HOST_ENTRY_LIST_MAX) return step::next;
    char target[NAME_TEXT_SIZE];
    bool pointable = false;
    int n = name_expand_pointable(w.msg, w.end, r.data, target, sizeof target, pointable);
    if (n < 0 || !host_name_ok(target)) return step::stop;
    if (r.data + n != r.data_end) return step::fail;
    if (name_too_long(r.owner_size)) return step::stop;
    host_entry_aliases[w.aliases++] = r.owner;
    keep(w, r.owner_size);
    int target_size = text_size(target);
    if (target_size > room(w) || name_too_long(target_size)) return step::stop;
    std::memcpy(write_position(w), target, static_cast<std::size_t>(target_size));
    host_entry.h_name = write_position(w);
    remember(w.target, w, r.data, pointable, host_entry.h_name, target_size);
    keep(w, target_size);
    return step::next;
}

void warn_other_type(const walk_state &w, int type) {
    log_message(WARNING_PRIORITY, "gethostby*.getanswer: asked for \"%s %s %s\", got type \"%s\"",
                host_entry_text, class_name(CLASS_IN), type_name(w.query_type), type_name(type));
}

step take_address(walk_state &w, const record &r) {
    // An owner copied from the text h_name points at is that name.
    if (r.owner_source != host_entry.h_name && !ascii_equal_nocase(r.owner, host_entry.h_name)) {
        log_message(WARNING_PRIORITY, "gethostby*.getanswer: asked for \"%s\", got \"%s\"",
                    host_entry.h_name, r.owner);
        return step::next;
    }
    if (r.rdlength != host_entry.h_length) return step::next;
    if (w.addresses == 0) {
        // The canonical name takes the letter case of the first address record's owner.
        host_entry.h_name = r.owner;
        keep(w, r.owner_size);
    }
    w.at += ALIGNMENT - w.at % ALIGNMENT;
    if (HOST_ENTRY_TEXT_SIZE - w.at < r.rdlength + 1) {
        trace_print("size (%d) too big\n", r.rdlength);
        return step::stop;
    }
    if (w.addresses == HOST_ENTRY_LIST_MAX) {
        if (!w.told_too_many) trace_print("Too many addresses (%d)\n", HOST_ENTRY_LIST_SLOTS);
        w.told_too_many = true;
        return step::next;
    }
    host_entry_addrs[w.addresses++] = write_position(w);
    std::memcpy(write_position(w), r.data, static_cast<std::size_t>(r.rdlength));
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
    w.cursor = r.data_end;
    return s;
}

dnsstub_hostent *finish(walk_state &w) {
    if (w.addresses == 0) return fail();
    host_entry_aliases[w.aliases] = nullptr;
    host_entry_addrs[w.addresses] = nullptr;
    if (resolver_state.options & RESOPT_INET6) {
        char *position = write_position(w);
        map_entry_v6(position, w.free_count);
        // Records passed over still move the position; the mapping may find no room.
        if (host_entry_addrs[0] == nullptr) return fail();
    }
    os_set_error_wsa(0);
    return &host_entry;
}

} // namespace

dnsstub_hostent *getanswer(const std::uint8_t *reply, int reply_length, int query_type, bool cut) {
    host_entry.h_name = nullptr;
    if (reply == nullptr || reply_length < 0) return fail();
    walk_state w{};
    w.msg = reply;
    w.end = reply + reply_length;
    w.free_count = HOST_ENTRY_TEXT_SIZE;
    w.query_type = query_type;
    w.cut = cut;
    if (!read_question(w)) return fail();
    int ancount = wire_get16(reply + ANCOUNT_OFFSET);
    if (ancount == 0) return fail();
    for (int i = 0; i < ancount && w.cursor < w.end; ++i) {
        step s = walk_record(w);
        if (s == step::fail) return fail();
        if (s == step::stop) break;
    }
    return finish(w);
}
