// The TACACS+ settings-file writer the clock commands call; it does nothing until the TACACS+
// client is built.
#pragma once

int sysm_tacacs_config_file_write();
