// Addresses as operators, logs and status bars may show them: the password
// hidden, everything else readable.
#pragma once

#include <QString>

namespace VelmoraInternal {

// address, or any text that quotes addresses, with every password replaced
// by "***": the one of "scheme://user:password@host" and the value of a
// query item or keyword named "password" in any letter case
// ("postgresql://u@h/db?password=..."). The user name stays.
QString maskedAddress(const QString &address);

} // namespace VelmoraInternal
