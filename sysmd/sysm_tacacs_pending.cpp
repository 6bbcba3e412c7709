// Placeholder of the TACACS+ settings-file writer: returns 0 and does nothing yet.
#include "sysmd/sysm_tacacs_pending.h"

int sysm_tacacs_config_file_write()
{
    return 0;
}
