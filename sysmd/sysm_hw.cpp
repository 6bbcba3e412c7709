// Hardware management: the module's record with the fan settings, the fan poll timer, and the
// module's start and shutdown. Its commands are sysm_hw_cli.cpp's.
#include "sysmd/sysm_hw.h"

#include <cstdlib>

#include "lib/base/lib_globals.h"
#include "lib/base/ovra_error_codes.h"
#include "lib/thread/thread.h"
#include "sysmd/sysm_hal.h"
#include "sysmd/sysm_root.h"

namespace {

// The record is also held here: the daemon's teardown frees the slot table without calling
// module shutdowns, and the record lives until the process ends.
sysm_hw_record *hw_kept = nullptr;

// Arms the poll timer unless it is armed.
void fan_poll_arm(sysm_hw_record *hw)
{
    if (hw != nullptr && hw->t_fan_poll == nullptr && sysm_lib_globals() != nullptr)
        hw->t_fan_poll =
            thread_add_timer(sysm_lib_globals(), sysm_fan_poll_timer, hw, SYSM_FAN_POLL_INTERVAL);
}

}  // namespace

sysm_hw_record *sysm_hw_record_get()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return nullptr;
    return static_cast<sysm_hw_record *>(sysm_gp->module_data->hw);
}

sysm_fan_settings *sysm_fan_settings_get()
{
    sysm_hw_record *hw = sysm_hw_record_get();
    return hw != nullptr && hw->fan_settings_count == 1 ? hw->fan_settings : nullptr;
}

int sysm_fan_poll_timer(thread *t)
{
    auto *hw = static_cast<sysm_hw_record *>(t->arg);
    if (hw == nullptr) return 0;
    hw->t_fan_poll = nullptr;
    // The data plane keeps its fan handling alive on these requests; the answers are not used.
    hal_fan_info info{};
    if (hal_fan_info_get(&info) >= 0) {
        for (uint32_t fan = 1; fan <= info.count; fan++) {
            hal_fan_record rec{};
            rec.fan = static_cast<uint8_t>(fan);
            hal_fan_board_info_get(&rec);
        }
    }
    fan_poll_arm(hw);
    return 0;
}

int sysm_hw_mgmt_init()
{
    if (sysm_gp == nullptr || sysm_gp->module_data == nullptr) return RESULT_ERROR;
    auto *hw = static_cast<sysm_hw_record *>(calloc(1, sizeof(sysm_hw_record)));
    if (hw == nullptr) return RESULT_ERROR;
    hw->fan_settings_count = 1;
    hw->fan_settings = static_cast<sysm_fan_settings *>(calloc(1, sizeof(sysm_fan_settings)));
    sysm_gp->module_data->hw = hw;
    hw_kept = hw;
    sysm_hw_cli_init(sysm_lib_globals());
    hal_fan_info info{};
    if (hal_fan_info_get(&info) >= 0 && info.polling != 0) fan_poll_arm(hw);
    return 0;
}

int sysm_hw_mgmt_shutdown()
{
    sysm_hw_record *hw = sysm_hw_record_get();
    if (hw == nullptr) return 0;
    if (hw->t_fan_poll != nullptr) thread_cancel(hw->t_fan_poll);
    sysm_hw_cli_jobs_cancel();
    free(hw->fan_settings);
    free(hw);
    sysm_gp->module_data->hw = nullptr;
    hw_kept = nullptr;
    return 0;
}
