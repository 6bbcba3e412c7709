// Sections of the PAM files sysmd writes for a login list, as the tests expect them.
#pragma once

#include <string>

namespace pamtext {

// The TACACS+ section of a remote-login file around its auth line.
inline std::string tacacs_section(const std::string &auth_line)
{
    return "# Start of TACACS0 \n" + auth_line +
           "account include common-auth_rm \n"
           "# End of TACACS0\n";
}

// The eight lines of "group tacacs+ local" on a remote-login file.
inline std::string tacacs_then_local(const std::string &auth_line)
{
    return tacacs_section(auth_line) +
           "# Start of Local \n"
           "auth include common-auth_rm \n"
           "account include common-auth_rm \n"
           "# End of Local \n";
}

}  // namespace pamtext
