// SPDX-License-Identifier: MIT
#include "sim/usbfs/core.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace sim::usbfs {
namespace {

using weak_core_t = std::weak_ptr<core_t>;

// Signal and source callbacks reach the core through a weak reference, so
// one that runs after the device was removed does nothing.
template <typename Fn>
auto with_core(gpointer data, Fn fn) {
    // The local shared_ptr keeps the core alive until fn returns. With the core gone the result is
    // value-initialized, so the read and ioctl handlers then return FALSE.
    const std::shared_ptr<core_t> core = static_cast<weak_core_t*>(data)->lock();
    return core ? fn(*core) : decltype(fn(*core))();
}

void free_weak(gpointer data, GClosure* = nullptr) { delete static_cast<weak_core_t*>(data); }

}  // namespace

// No weak reference to the core exists until a shared_ptr owns it, so the signals and the listener
// are hooked up in connect(), not here.
core_t::core_t(int device_number, std::vector<uint8_t> contents, std::shared_ptr<device_model_t> model,
               const std::string& node_file, std::chrono::milliseconds park_limit,
               std::optional<uint32_t> capabilities)
    : device_number_(device_number),
      park_limit_(park_limit),
      capabilities_(capabilities),
      contents_(std::move(contents)),
      model_(std::move(model)),
      gate_(node_file),
      urbs_(*model_),
      timer_([this] { schedule_wake(); }) {}

core_t::~core_t() {
    // The listener and the timer both end in schedule_wake(), which uses context_, so both are
    // shut off before the context reference is given back.
    model_->set_listener({});
    timer_.stop();
    if (GMainContext* context = context_.load(); context != nullptr) {
        g_main_context_unref(context);
    }
}

void core_t::connect(UMockdevIoctlBase* handler) {
    handler_ = gobject_ref_t<UMockdevIoctlBase>::share(handler);
    const auto callbacks = {
        std::pair{"client-connected",
                  G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) {
                      with_core(data, [client](core_t& core) { core.on_connected(client); });
                  })},
        std::pair{"handle-read",
                  G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) -> gboolean {
                      return with_core(data, [client](core_t& core) { return core.on_read(client); });
                  })},
        std::pair{"handle-ioctl",
                  G_CALLBACK(+[](UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data) -> gboolean {
                      return with_core(data, [client](core_t& core) { return core.on_ioctl(client); });
                  })},
    };
    for (const auto& [signal, callback] : callbacks) {
        // Each connection gets a weak reference of its own on the heap, and free_weak deletes it
        // when GLib drops the closure. One shared by all three would be deleted three times.
        g_signal_connect_data(handler, signal, callback, new weak_core_t(weak_from_this()), free_weak,
                              GConnectFlags{});
    }
    model_->set_listener([weak = weak_from_this()] {
        if (const auto core = weak.lock()) {
            core->schedule_wake();
        }
    });
}

void core_t::capture_context() {
    if (context_.load() != nullptr) {
        return;
    }
    // The thread-default context is that of the calling thread, so this has to run inside a
    // handler on the worker. A caller that loses the exchange returns the extra reference it took.
    GMainContext* expected = nullptr;
    GMainContext* context = g_main_context_ref_thread_default();
    if (!context_.compare_exchange_strong(expected, context)) {
        g_main_context_unref(context);
    }
}

void core_t::on_connected(UMockdevIoctlClient* client) {
    capture_context();
    std::lock_guard lock(mutex_);
    forget_closed_locked();
    file_of_locked(client);
}

core_t::file_t& core_t::file_of_locked(UMockdevIoctlClient* client) {
    auto [entry, added] = files_.try_emplace(client);
    if (added) {
        // Holding a reference keeps the client object from being freed, so its address, which is
        // the map key, cannot pass to another client while the entry stands.
        entry->second.client = client_ref_t::share(client);
    }
    return entry->second;
}

// A new client with the address of a closed one is only seen after the old
// one's file was dropped here, as every event runs this first.
void core_t::forget_closed_locked() {
    for (auto it = files_.begin(); it != files_.end();) {
        if (umockdev_ioctl_client_get_connected(it->second.client.get())) {
            ++it;
            continue;
        }
        // The key is copied because the steps below need it until the entry is erased. Like a
        // close in the kernel, this drops the file's URBs and its claim; its parked reaps go
        // without being completed.
        const owner_t owner = it->first;
        urbs_.drop(owner);
        std::erase_if(parked_, [owner](const parked_t& parked) { return parked.client.get() == owner; });
        if (claimed_by_ == owner) {
            claimed_by_ = nullptr;
        }
        it = files_.erase(it);
    }
}

void core_t::schedule_wake() {
    GMainContext* context = context_.load();
    // The context is tested first, so a call before the first client leaves the flag clear and
    // cannot block later wakes. After that, ten changes before the worker gets round to it queue
    // one idle source, not ten.
    if (context == nullptr || wake_pending_.exchange(true)) {
        return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            with_core(data, [](core_t& core) { core.on_wake(); });
            return G_SOURCE_REMOVE;
        },
        new weak_core_t(weak_from_this()), [](gpointer data) { free_weak(data); });
    g_source_attach(source, context);
    // The attached source is held by the context, so only the creating reference is given up here.
    g_source_unref(source);
}

void core_t::on_wake() {
    // The flag is cleared before any state is read. A change that comes in during the work below
    // then queues another wake; clearing it at the end would lose that change.
    wake_pending_.store(false);
    std::lock_guard lock(mutex_);
    forget_closed_locked();
    // URBs move on first so that parked reaps can find them finished; upkeep comes last because
    // the poll state and next wake depend on what the reaps took.
    urbs_.advance_all();
    serve_parked_locked();
    upkeep_locked();
}

// A parked reap ends with a completed URB of its file, or unanswered at
// its deadline; the wait for a delayed IN chunk needs a wake of its own,
// every other change fires the model's listener.
void core_t::serve_parked_locked() {
    const time_point_t now = std::chrono::steady_clock::now();
    // The predicate does the work as it goes: it returns true once the reap has been completed,
    // which removes it. A finished URB is looked for before the deadline is checked, so a reap
    // that is both late and servable still gets its URB.
    std::erase_if(parked_, [this, now](const parked_t& parked) {
        urbs_.advance(parked.client.get());
        if (serve_reap_locked(parked.client.get())) {
            return true;
        }
        if (now < parked.deadline) {
            return false;
        }
        ++stranded_;
        umockdev_ioctl_client_complete(parked.client.get(), -1, EAGAIN);
        return true;
    });
}

void core_t::upkeep_locked() {
    const time_point_t now = std::chrono::steady_clock::now();
    const bool in_wanted = urbs_.in_wanted();
    const std::optional<time_point_t> next_in = model_->next_in_ready();
    // usbfs reports the node writable while a reap would succeed.
    gate_.set_ready(urbs_.reapable() || urbs_.unplugged() || (in_wanted && next_in && *next_in <= now));
    // The next wake: when the IN chunk that an open URB waits for comes
    // due, as the kernel completes the URB and wakes its pollers then, not
    // when someone next asks; and when the oldest parked reap runs out.
    std::optional<time_point_t> due;
    if (!parked_.empty()) {
        // Each reap is parked for the same park_limit_ and appended at the end, so the front one
        // has the earliest deadline.
        due = parked_.front().deadline;
    }
    // With a deadline 500 ms away and a chunk due in 20 ms, the timer is set for the 20 ms; the
    // upkeep after that wake sets it anew for what remains.
    if ((in_wanted || !parked_.empty()) && next_in && *next_in > now && (!due || *next_in < *due)) {
        due = next_in;
    }
    if (due) {
        timer_.arm(*due);
    } else {
        timer_.cancel();
    }
}

void core_t::fail_set_configuration(int error_number) {
    std::lock_guard lock(mutex_);
    // The error stays in force for later requests until another call changes it; 0 restores normal
    // answers. An unplugged device still answers ENODEV first.
    configuration_errno_ = error_number;
}

void core_t::fail_claim(int error_number) {
    std::lock_guard lock(mutex_);
    claim_errno_ = error_number;
}

void core_t::serve_in_up_to(size_t urb_length) {
    std::lock_guard lock(mutex_);
    urbs_.serve_in_up_to(urb_length);
}

std::vector<bytes_t> core_t::out_transfers() const {
    std::lock_guard lock(mutex_);
    return out_transfers_;
}

void core_t::clear_out_transfers() {
    std::lock_guard lock(mutex_);
    out_transfers_.clear();
}

bool core_t::claimed() const {
    std::lock_guard lock(mutex_);
    return claimed_by_ != nullptr;
}

int core_t::releases() const {
    std::lock_guard lock(mutex_);
    // Only successful release requests count; a claim that ends because its file was closed does
    // not.
    return releases_;
}

size_t core_t::open_files() const {
    std::lock_guard lock(mutex_);
    // The size of files_ would be too high: a closed client keeps its entry until the next event
    // runs forget_closed_locked().
    return static_cast<size_t>(std::count_if(files_.begin(), files_.end(), [](const auto& entry) {
        return umockdev_ioctl_client_get_connected(entry.second.client.get());
    }));
}

int core_t::stranded_reaps() const {
    std::lock_guard lock(mutex_);
    return stranded_;
}

std::vector<unsigned long> core_t::unexpected_ioctls() const {
    std::lock_guard lock(mutex_);
    // Requests are listed in order of arrival with repeats kept. The hub probe is answered apart
    // and does not appear here.
    return unexpected_;
}

void core_t::record_urbs(bool on) {
    std::lock_guard lock(mutex_);
    record_urbs_ = on;
}

std::vector<reaped_urb_t> core_t::reaped_urbs() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can read it while the worker goes on
    // recording. Failed URBs are in it too.
    return reaped_;
}

void core_t::clear_reaped_urbs() {
    std::lock_guard lock(mutex_);
    // Only the list is emptied; whether recording is on stays as record_urbs() left it.
    reaped_.clear();
}

}  // namespace sim::usbfs
