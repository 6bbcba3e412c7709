// The bulk buffer of bridge messages on the asynchronous-command channel.
#include "lib/hal/hal_bulk.h"

#include <cstring>

#include "lib/base/wire.h"
#include "lib/hal/hal_async_buffer.h"
#include "lib/hal/hal_msg.h"
#include "lib/hal/hallink.h"
#include "lib/log/log.h"
#include "lib/thread/thread.h"

// Collects encoded bridge messages back to back in one buffer and hands them over as a single
// asynchronous command. hal_bulk_bridge_msg_add fills the buffer; hal_send_bulked_message empties
// it, called by an add that finds no room or by the flush timer. They share the fill level, the
// timer pointer and the bulking switch, without a lock. While the switch is off, an add posts its
// own message at once and no timer is set.
hal_bulk_buffer hal_bulk;
thread *hal_bulk_timer = nullptr;
bool hal_bulking_on = false;

namespace {

constexpr bool kHallinkDebug = false;  // build-time switch of the link's log lines
constexpr uint16_t kAsyncFlags = HAL_NLM_F_DEFAULT | HAL_NLM_F_ASYNC | HAL_NLM_F_REQUEST;

void cancel_timer()
{
    if (hal_bulk_timer != nullptr) thread_cancel(hal_bulk_timer);
    hal_bulk_timer = nullptr;
}

void clear()
{
    memset(&hal_bulk, 0, sizeof hal_bulk);
}

}  // namespace

void hal_bulk_buffer_start()
{
    clear();
    hal_bulking_on = true;
}

void hal_bulk_buffer_finish()
{
    cancel_timer();
    // Entries still waiting are discarded, not posted.
    clear();
    hal_bulking_on = false;
}

void hal_bridge_msg_encode(uint8_t *buf, const char *name, uint16_t type, uint16_t flags,
                           uint32_t seq)
{
    hal_nlmsghdr h = {HAL_BRIDGE_MSG_LEN, type, flags, seq, 0};
    hal_nlmsghdr_encode(buf, &h);
    wire_writer w(buf + HAL_NLMSG_HDRLEN, HAL_BRIDGE_NAME_LEN);
    w.string(name, HAL_BRIDGE_NAME_LEN);
}

int hal_bulk_bridge_msg_add(const char *name, uint16_t type)
{
    uint16_t flags = hal_bulking_on ? kAsyncFlags | HAL_NLM_F_MULTI : kAsyncFlags;
    uint8_t msg[HAL_BRIDGE_MSG_LEN];
    hal_bridge_msg_encode(msg, name, type, flags, hallink_async_seq_next());

    int result = 0;
    // Room for this entry and the done message that ends the bulk.
    if (hal_bulk.used + HAL_BRIDGE_MSG_LEN + HAL_NLMSG_HDRLEN > HAL_BULK_BUF_SIZE) {
        // Entries advance by 36 bytes, so 454 of them fit: 454 * 36 = 16344, and the done message
        // brings that to 16360 of 16384. The 455th add comes through here.
        result = hal_send_bulked_message();
        if (hal_bulk.used != 0) return result;  // kept for a later post: no room for this one
        // The pending timer belonged to the bulk that has just left the buffer; with it gone, the
        // entry below starts a full interval as the first of a new bulk.
        cancel_timer();
    }
    // Only 33 bytes are written; the 3 padding bytes rely on the buffer being zero beyond used.
    memcpy(hal_bulk.data + hal_bulk.used, msg, sizeof msg);
    if (hal_bulk.used == 0 && hal_bulking_on && hal_bulk_timer == nullptr && hallink_owner)
        hal_bulk_timer = thread_add_timer(hallink_owner, hal_bulking_timer_thread, nullptr,
                                          HAL_BULK_FLUSH_INTERVAL);
    hal_bulk.used = static_cast<uint16_t>(hal_bulk.used + HAL_BULK_ENTRY_LEN);
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner, "Added Async Message:%d to Bulk buffer len %d\n", type,
                  hal_bulk.used);
    if (!hal_bulking_on) result = hal_send_bulked_message();
    return result;
}

int hal_send_bulked_message()
{
    // Without this check an empty bulk would go out as a lone done message while bulking.
    if (hal_bulk.used == 0) {
        clear();
        return 0;
    }
    if (hal_bulking_on) {
        hal_nlmsghdr done = {HAL_NLMSG_HDRLEN, HAL_NLMSG_DONE, kAsyncFlags,
                             hallink_async_seq_next(), 0};
        hal_nlmsghdr_encode(hal_bulk.data + hal_bulk.used, &done);
        hal_bulk.used = static_cast<uint16_t>(hal_bulk.used + HAL_NLMSG_HDRLEN);
    }
    if constexpr (kHallinkDebug)
        zlog_info(hallink_owner, "%s : Posting the Bulked message onto async socket\n", __func__);
    int r = hal_buffer_async_message(hal_bulk.data, hal_bulk.used);
    if (r < 0 && hal_bulking_on && hallink_channel_up(&hallink_async_cmd)) {
        // The channel is up but its queue is full: keep the bulk (without its done message,
        // which the next post adds again) and try again a second later.
        hal_bulk.used = static_cast<uint16_t>(hal_bulk.used - HAL_NLMSG_HDRLEN);
        // Zeroed again because the next entry lands here and does not write its own padding.
        memset(hal_bulk.data + hal_bulk.used, 0, HAL_NLMSG_HDRLEN);
        if (hal_bulk_timer == nullptr && hallink_owner != nullptr)
            hal_bulk_timer = thread_add_timer(hallink_owner, hal_bulking_timer_thread, nullptr,
                                              HAL_BULK_FLUSH_INTERVAL);
        return r;
    }
    // Reached on success, but also on failure with bulking off or the channel closed; the content
    // is then given up.
    clear();
    return r > 0 ? 0 : r;
}

int hal_bulking_timer_thread(thread *)
{
    // Forgotten before sending: a failed post sets a new timer only when this pointer is null, so
    // a stale one would end the retries.
    hal_bulk_timer = nullptr;
    return hal_send_bulked_message() < 0 ? -1 : 0;
}
