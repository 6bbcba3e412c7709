// The platform's main syslog-ng configuration that sysmd's forwarding snippets rely on: the
// local socket source root/dev-log, the forward template, the facility filters, and the
// snippet folder included.
#pragma once

#include <string>

namespace syslogtest {

// options, when given, is a whole "options { ... };" line after the version line.
inline std::string main_conf(const std::string &root, const std::string &snippet_dir,
                             const std::string &options = "")
{
    std::string c = "@version: 3.38\n" + options + "source s_sys { unix-dgram(\"" + root +
                    "/dev-log\"); };\n"
                    "template t_rsyslog_forward_format { template(\"<${PRI}>${DATE} ${HOST} "
                    "${MSGHDR}${MSG}\\n\"); };\n";
    for (int i = 0; i < 8; i++)
        c += "filter f_local" + std::to_string(i) + " { facility(local" + std::to_string(i) +
             "); };\n";
    c += "filter f_user { facility(user); };\n";
    c += "@include \"" + snippet_dir + "\"\n";
    return c;
}

}  // namespace syslogtest
