#include "batch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Names handed to the workers at once while the window fills.
constexpr std::size_t HAND_OVER = 16;

struct slot {
    name_item item;
    std::optional<lookup_result> result;
};

class window {
  public:
    window(std::size_t limit, const batch_calls &calls) : limit_(limit), calls_(calls) {}

    void work() {
        std::unique_lock<std::mutex> held(lock_);
        for (;;) {
            wake_workers_.wait(held, [&] { return stop_ || handed_ < end() || ended_; });
            if (stop_ || handed_ == end()) return;
            const std::size_t seq = handed_++;
            name_item item = at(seq).item;
            held.unlock();
            lookup_result r = calls_.look(item);
            held.lock();
            at(seq).result = std::move(r);
            if (seq == first_) head_ready_.notify_one();
        }
    }

    void take_all() {
        std::vector<slot> ready;
        for (;;) {
            fill();
            if (!take_ready(ready)) return;
            for (slot &head : ready) {
                if (!calls_.take(head.item, *head.result)) {
                    stop();
                    return;
                }
            }
        }
    }

    void stop() {
        std::lock_guard<std::mutex> held(lock_);
        stop_ = true;
        wake_workers_.notify_all();
    }

  private:
    std::size_t end() const { return first_ + slots_.size(); }
    slot &at(std::size_t seq) { return slots_[seq - first_]; }

    // Moves the results ready at the head into `ready`, waiting for the first; false
    // when every name is done, or when the wait cannot begin.
    bool take_ready(std::vector<slot> &ready) {
        ready.clear();
        std::unique_lock<std::mutex> held(lock_);
        if (slots_.empty()) return false;
        if (!slots_.front().result) {
            held.unlock();
            if (!calls_.idle()) return false;
            held.lock();
            head_ready_.wait(held, [&] { return slots_.front().result.has_value(); });
        }
        while (!slots_.empty() && slots_.front().result) {
            ready.push_back(std::move(slots_.front()));
            slots_.pop_front();
            ++first_;
        }
        return true;
    }

    // Once half the window is free, reads names until it is full again, handing them to
    // the workers a few at a time; the file is read outside the lock.
    void fill() {
        std::size_t room;
        {
            std::lock_guard<std::mutex> held(lock_);
            if (ended_ || slots_.size() > limit_ / 2) return;
            room = limit_ - slots_.size();
        }
        std::vector<slot> fresh;
        while (room > 0) {
            fresh.clear();
            bool more = true;
            while (fresh.size() < std::min(room, HAND_OVER) && (more = read_one(fresh)))
                ;
            room -= fresh.size();
            std::lock_guard<std::mutex> held(lock_);
            for (slot &s : fresh)
                slots_.push_back(std::move(s));
            ended_ = !more;
            wake_workers_.notify_all();
            if (ended_) return;
        }
    }

    bool read_one(std::vector<slot> &into) {
        slot s;
        if (!calls_.next(s.item)) return false;
        into.push_back(std::move(s));
        return true;
    }

    const std::size_t limit_;
    const batch_calls &calls_;
    std::mutex lock_;
    std::condition_variable wake_workers_, head_ready_;
    std::deque<slot> slots_; // names first_, first_ + 1, ...
    std::size_t first_ = 0;  // the number of the name at the head
    std::size_t handed_ = 0; // the next name for a worker
    bool ended_ = false;
    bool stop_ = false;
};

} // namespace

void look_up_in_order(int jobs, const batch_calls &calls) {
    if (jobs <= 1) {
        name_item item;
        while (calls.next(item)) {
            lookup_result r = calls.look(item);
            if (!calls.take(item, r) || !calls.idle()) return;
        }
        return;
    }
    window w(WINDOW_PER_JOB * static_cast<std::size_t>(jobs), calls);
    std::vector<std::thread> workers;
    for (int i = 0; i < jobs; ++i)
        workers.emplace_back([&w] { w.work(); });
    w.take_all();
    w.stop();
    for (std::thread &t : workers)
        t.join();
}
