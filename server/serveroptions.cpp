#include "serveroptions.h"

#include "auth/credentials.h"
#include "auth/loginguard.h"
#include "http/httpmessage.h"
#include "http/trustedproxies.h"

#include <QCommandLineParser>

#include <variant>
#include <vector>

namespace VelmoraServerCore {

namespace {

using namespace Qt::Literals::StringLiterals;

// How an option's value is read and bounded.
enum class Kind {
    Text,      // any text
    Port,      // 0 to 65535
    Whole,     // a whole number of at least the minimum
    Size,      // bytes, or with K or M, of at least the minimum
    Addresses, // IPv4 or IPv6 addresses, the option repeated for more
    Flag,      // given: the member is true
    ClearFlag, // given: the member is false
    Program,   // read by the program itself (an action, not a setting)
    Fixed,     // no option: a bound of the table of limits in the docs
};

using Member = std::variant<std::monostate, QString ServerOptions::*, int ServerOptions::*, qint64 ServerOptions::*,
                            bool ServerOptions::*, QStringList ServerOptions::*>;

struct Option
{
    QStringList names = {}; // a short name first, if any
    QString valueName = {}; // --help's; empty: a flag
    QString help = {};      // --help's text; %1 is the default
    Kind kind = Kind::Text;
    Member member = {};
    qint64 minimum = 0;
    QString defaultText = {}; // as --help, the settings file and the docs show it
    // Its line under VELMORA_LIMITS in the service's settings file (empty:
    // none; '\n' continues it), and the value shown there instead of the
    // default (an example).
    QString settingsText = {};
    QString settingsValue = {};
    // Its row in the table of limits of docs/deployment.md (empty: none).
    QString docsBounds = {};
    QString docsBeyond = {};
    // For a row of that table that is no option of its own: the first two
    // cells.
    QString docsName = {};
    QString docsDefault = {};
};

// Where the service keeps its SQLite database, in its state directory.
const QString ServiceDatabase = u"/var/lib/velmora-server/centers.sqlite"_s;

std::vector<Option> serving()
{
    return {
        {{u"l"_s, u"listen"_s}, u"address"_s, u"Address to listen on (default %1; 0.0.0.0 for all)."_s, Kind::Text,
         &ServerOptions::host, 0, u"127.0.0.1"_s},
        {{u"p"_s, u"port"_s}, u"port"_s, u"TCP port (default %1; 0 for any free port, which is printed)."_s,
         Kind::Port, &ServerOptions::port, 0, u"8080"_s},
        {{u"db"_s}, u"database"_s,
         u"SQLite database file (default %1), or a PostgreSQL URL "
         "postgresql://user:password@host:port/dbname[?schema=NAME]."_s,
         Kind::Text, &ServerOptions::database, 0, u"velmora.sqlite"_s, {}, ServiceDatabase},
        {{u"credentials"_s}, u"file"_s,
         u"Require HTTP Basic authentication with the users of this file (salted PBKDF2 hashes; see --add-user)."_s,
         Kind::Text, &ServerOptions::credentialsFile},
        {{u"tls-cert"_s}, u"file"_s,
         u"Serve HTTPS (TLS 1.2 or later) with this PEM certificate, the server's own first, then any intermediate "
         "ones; needs --tls-key."_s,
         Kind::Text, &ServerOptions::tlsCertificateFile},
        {{u"tls-key"_s}, u"file"_s,
         u"The PEM private key of --tls-cert, unencrypted; keep it readable by the server's user only."_s, Kind::Text,
         &ServerOptions::tlsKeyFile},
        {{u"add-user"_s}, u"name"_s,
         u"Add a user to the --credentials file, reading the password from stdin, and exit."_s, Kind::Program},
        {{u"seed"_s}, u"data"_s,
         u"Fill an empty database with data before serving; \"sample\" is a few hundred work centers and the "
         "assignments of employees 1-8."_s,
         Kind::Program},
        {{u"seed-only"_s}, {}, u"With --seed: exit after seeding instead of serving."_s, Kind::Program},
        {{u"q"_s, u"quiet"_s}, {}, u"No request log (by default one line per request on stderr)."_s, Kind::Program},
    };
}

std::vector<Option> databaseWork()
{
    const CenterStore::Settings store;
    return {
        {{u"threads"_s}, u"count"_s,
         u"Database worker threads, each with its own database connection (default %1); connections themselves take "
         "none."_s,
         Kind::Whole, &ServerOptions::threads, 1, u"8"_s, u"database workers (one connection each)"_s, {},
         u"database workers, each with its own database connection (before, this also counted the connections "
         "served at once; connections now take no worker)"_s,
         u"requests wait in the queue"_s},
        {{u"read-threads"_s}, u"count"_s,
         u"Of the --threads, those kept for document reads, so that documents are served while commits wait for "
         "locks (default %1; at most --threads minus one)."_s,
         Kind::Whole, &ServerOptions::readThreads, 0, u"2"_s, u"of them, kept for documents while commits wait"_s, {},
         u"of the `--threads`, those that take document reads (and health checks) only, so that documents are "
         "served while every other worker waits for a lock on a commit; at most `--threads` minus one"_s,
         u"reads wait for these or a free worker"_s},
        {{u"queue"_s}, u"count"_s,
         u"Document reads, and commits, that may wait for a database worker (default %1 each); beyond that, 503 "
         "with Retry-After at once."_s,
         Kind::Whole, &ServerOptions::queueLimit, 1, u"64"_s,
         u"documents, and commits, waiting for a worker, then 503"_s, {},
         u"documents waiting for a worker, and commits waiting for a worker (each kind its own queue)"_s,
         u"503 with `Retry-After: 1`, at once"_s},
        {{u"queue-per-address"_s}, u"count"_s,
         u"Requests of one client address that may wait for a database worker (default %1); beyond that, 429 with "
         "Retry-After at once."_s,
         Kind::Whole, &ServerOptions::queuePerAddress, 1, u"16"_s, u"requests of one address waiting, then 429"_s, {},
         u"requests of one client address waiting for a worker, both kinds together"_s,
         u"429 with `Retry-After: 1`, at once"_s},
        {{u"db-timeout"_s}, u"seconds"_s,
         u"Seconds a request may wait for a database worker, and on PostgreSQL for locks and statements, from its "
         "arrival (default %1); then 503, nothing changed. PostgreSQL sessions also end statements, lock waits and "
         "idle transactions after it, and a silent database host is noticed after about as long."_s,
         Kind::Whole, &ServerOptions::dbTimeoutSeconds, 1, QString::number(store.timeout.count()),
         u"seconds of database work from a request's arrival, then 503"_s, {},
         u"a request's database work from its arrival: its wait for a worker and, on PostgreSQL, for locks and each "
         "statement, as well as every statement, lock wait and idle transaction of the server's sessions and how "
         "long a silent database host takes to be noticed (see [PostgreSQL](#postgresql-for-many-operators)); "
         "SQLite waits for another writer up to `--busy-timeout`"_s,
         u"503 \"nothing was changed\""_s},
        {{u"busy-timeout"_s}, u"ms"_s,
         u"SQLite: milliseconds to wait for another writer before a request gets 503 (default %1)."_s, Kind::Whole,
         &ServerOptions::busyTimeoutMs, 1, QString::number(store.busyTimeoutMs)},
        {{u"sqlite-sync-normal"_s}, {},
         u"SQLite: sync to disk at checkpoints only, not at every commit: faster small commits, but commits already "
         "answered as saved can be lost on a power loss."_s,
         Kind::ClearFlag, &ServerOptions::syncEveryCommit},
    };
}

std::vector<Option> deadlines()
{
    return {
        {{u"handshake-timeout"_s}, u"seconds"_s,
         u"Seconds for a client's TLS handshake, from its first byte (default %1)."_s, Kind::Whole,
         &ServerOptions::handshakeTimeoutSeconds, 1, u"10"_s, u"seconds for a TLS handshake"_s, {},
         u"a TLS handshake, from its first byte"_s, u"closed"_s},
        {{u"idle-timeout"_s}, u"seconds"_s,
         u"Seconds a connection may stay silent before its request begins (default %1); then it is closed."_s,
         Kind::Whole, &ServerOptions::idleTimeoutSeconds, 1, u"30"_s,
         u"seconds before a silent connection is closed"_s, {},
         u"from connecting to the first byte (of the request, or over HTTPS of the handshake and then again of the "
         "request)"_s,
         u"closed"_s},
        {{u"head-timeout"_s}, u"seconds"_s,
         u"Seconds for a whole request line and headers, from their first byte (default %1); a slower head gets "
         "408."_s,
         Kind::Whole, &ServerOptions::headTimeoutSeconds, 1, u"10"_s,
         u"seconds for request line and headers (408)"_s, {},
         u"the whole request line and headers, from their first byte"_s, u"408"_s},
        {{u"read-timeout"_s}, u"seconds"_s,
         u"Seconds for a whole request body, and for writing an answer (default %1); a slower body gets 408."_s,
         Kind::Whole, &ServerOptions::readTimeoutSeconds, 1, u"20"_s,
         u"seconds for a whole body (408), and an answer"_s, {},
         u"the whole body, however it trickles in (before, each read); also the writing of an answer"_s,
         u"408 (a write: closed)"_s},
    };
}

std::vector<Option> sizes()
{
    const QString headLimit = u"16K"_s;
    return {
        {{u"head-limit"_s}, u"size"_s,
         u"Largest request line and headers, in bytes or with K or M (default %1); larger get 431."_s, Kind::Size,
         &ServerOptions::headLimit, 256, headLimit, u"request line and headers, then 431"_s, {},
         u"bytes of request line and headers"_s, u"431"_s},
        {{u"header-limit"_s}, u"count"_s, u"Most header lines in a request (default %1); more get 431."_s,
         Kind::Whole, &ServerOptions::headerLimit, 1, u"100"_s, u"header lines, then 431"_s, {}, u"header lines"_s,
         u"431"_s},
        {{}, {}, {}, Kind::Fixed, {}, 0, {}, {}, {},
         u"a chunk line of a chunked body: the size and its extensions"_s, u"400, as it arrives"_s, u"(fixed)"_s,
         QString::number(ChunkLineLimit) + u" bytes"_s},
        {{}, {}, {}, Kind::Fixed, {}, 0, {}, {}, {}, u"the trailer of a chunked body"_s, u"431, as it arrives"_s,
         u"`--head-limit` again"_s, headLimit},
        {{}, {}, {}, Kind::Fixed, {}, 0, {}, {}, {},
         u"how a line of the head, a chunk line or a trailer line ends; a bare LF or CR"_s,
         u"400, as it arrives"_s, u"(fixed)"_s, u"CRLF"_s},
        {{u"body-limit"_s}, u"size"_s,
         u"Largest accepted POST body, in bytes or with K or M (default %1); larger bodies get 413."_s, Kind::Size,
         &ServerOptions::bodyLimit, 1, u"8M"_s, u"largest POST body, then 413"_s, {},
         u"a body, declared or received; a chunked one as sent, its chunk lines included"_s,
         u"413, before any of it is read when declared"_s},
        {{u"body-budget"_s}, u"size"_s,
         u"Request bodies held in memory at once, over all connections and the queue, in bytes or with K or M "
         "(default %1; at least --body-limit); a body beyond it gets 503 with Retry-After."_s,
         Kind::Size, &ServerOptions::bodyBudget, 1, u"256M"_s, u"request bodies held at once, then 503"_s, {},
         u"the request bodies held in memory at once: arriving, queued and being applied (at least "
         "`--body-limit`)"_s,
         u"503 with `Retry-After: 1`, for the body that would pass it"_s},
    };
}

std::vector<Option> connections()
{
    return {
        {{u"max-connections"_s}, u"count"_s,
         u"Connections open at once (default %1); more are closed as they come."_s, Kind::Whole,
         &ServerOptions::maxConnections, 1, u"4096"_s, u"open connections"_s, {}, u"connections open at once"_s,
         u"closed as they come"_s},
        {{u"max-connections-per-address"_s}, u"count"_s,
         u"Connections open at once from one client address (default %1); more are closed as they come."_s,
         Kind::Whole, &ServerOptions::maxConnectionsPerAddress, 1, u"128"_s,
         u"open connections from one address"_s, {},
         u"connections open at once from one client address; a `--trusted-proxy` is bound by `--max-connections` "
         "only"_s,
         u"closed as they come"_s},
    };
}

std::vector<Option> signIns()
{
    const LoginGuard::Settings guard;
    return {
        {{u"login-failures"_s}, u"count"_s,
         u"With --credentials: failed sign-ins from one address after which it gets 429 (default %1)."_s,
         Kind::Whole, &ServerOptions::loginFailures, 1, QString::number(guard.failures),
         u"failed sign-ins of one user from one address, then\n"
         "429 (three times as many of any users: the address)"_s,
         {},
         u"with `--credentials`: failed sign-ins of one user from one address, and three times as many of any "
         "users from one address (checks still running count); 10,000 such counts are kept"_s,
         u"429 with `Retry-After`, the password unchecked"_s},
        {{u"login-backoff"_s}, u"seconds"_s,
         u"Seconds an address gets 429 after its last failed sign-in (default %1)."_s, Kind::Whole,
         &ServerOptions::loginBackoffSeconds, 1, QString::number(guard.backoff.count()),
         u"seconds of 429 after the last failure"_s, {}, u"how long the 429 lasts after the last failure"_s, {}},
        {{u"auth-cache"_s}, u"seconds"_s,
         u"Seconds a verified user and password are remembered (default %1; 0: never)."_s, Kind::Whole,
         &ServerOptions::authCacheSeconds, 0, QString::number(Credentials::DefaultCacheLifetime.count()),
         u"seconds a verified password is remembered"_s, {},
         u"how long a verified user and password are remembered (0: never), so that a returning client pays the "
         "key derivation once"_s,
         u"checked again"_s},
        {{u"trusted-proxy"_s}, u"address"_s,
         u"A reverse proxy (IPv4 or IPv6 address; repeat for more) whose X-Forwarded-For names the client for the "
         "sign-in guard and the log; it is not bound by --max-connections-per-address. From other peers the header "
         "is ignored."_s,
         Kind::Addresses, &ServerOptions::trustedProxies, 0, {},
         u"a reverse proxy whose X-Forwarded-For names\nthe client (none by default; repeatable)"_s, u"127.0.0.1"_s,
         u"a reverse proxy (IPv4 or IPv6 address; repeat the option for more) whose `X-Forwarded-For` names the "
         "client: see [Behind a reverse proxy](#behind-a-reverse-proxy)"_s,
         {}},
    };
}

// Every option, in the order --help, the settings file and the docs list
// them.
const std::vector<Option> &table()
{
    static const std::vector<Option> options = [] {
        std::vector<Option> all = serving();
        for (std::vector<Option> part : {databaseWork(), deadlines(), sizes(), connections(), signIns()})
            all.insert(all.end(), part.begin(), part.end());
        return all;
    }();
    return options;
}

const Option &option(QStringView name)
{
    for (const Option &option : table()) {
        if (option.names.contains(name))
            return option;
    }
    qFatal("no option --%s", qPrintable(name.toString()));
}

QString dashed(const Option &option)
{
    return u"--"_s + option.names.last();
}

// What the option's value must be, as a refusal says it.
QString bounds(const Option &option)
{
    switch (option.kind) {
    case Kind::Port:
        return u"%1 must be 0 to 65535"_s.arg(dashed(option));
    case Kind::Whole:
        return option.minimum > 0 ? u"%1 takes a positive whole number"_s.arg(dashed(option))
                                  : u"%1 takes a whole number, 0 or more"_s.arg(dashed(option));
    case Kind::Size:
        return option.minimum > 1
            ? u"%1 must be a size of at least %2 bytes, such as 8192 or 16K"_s.arg(dashed(option)).arg(option.minimum)
            : u"%1 must be a positive size such as 65536, 512K or 8M"_s.arg(dashed(option));
    default:
        return {};
    }
}

// A size in bytes, or with K or M; at most 1 TiB.
bool readSize(const QString &text, qint64 *bytes)
{
    QString digits = text.trimmed();
    qint64 unit = 1;
    if (digits.endsWith(u'K', Qt::CaseInsensitive))
        unit = 1024;
    else if (digits.endsWith(u'M', Qt::CaseInsensitive))
        unit = 1024 * 1024;
    if (unit != 1)
        digits.chop(1);
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    if (!ok || value < 0 || value > (qint64(1) << 40) / unit)
        return false;
    *bytes = value * unit;
    return true;
}

// Sets the option's member from text (or, for a flag, from whether it was
// given); false with the option's bounds when text cannot be read.
bool assign(const Option &option, const QString &text, bool given, ServerOptions *options, QString *error)
{
    bool ok = true;
    switch (option.kind) {
    case Kind::Text:
        options->*std::get<QString ServerOptions::*>(option.member) = text;
        break;
    case Kind::Port:
    case Kind::Whole:
        options->*std::get<int ServerOptions::*>(option.member) = text.toInt(&ok);
        break;
    case Kind::Size:
        ok = readSize(text, &(options->*std::get<qint64 ServerOptions::*>(option.member)));
        break;
    case Kind::Flag:
    case Kind::ClearFlag:
        options->*std::get<bool ServerOptions::*>(option.member) = given == (option.kind == Kind::Flag);
        break;
    case Kind::Addresses:
    case Kind::Program:
    case Kind::Fixed:
        break;
    }
    if (!ok)
        *error = bounds(option);
    return ok;
}

bool withinBounds(const Option &option, const ServerOptions &options, QString *error)
{
    bool within = true;
    switch (option.kind) {
    case Kind::Port: {
        const int port = options.*std::get<int ServerOptions::*>(option.member);
        within = port >= 0 && port <= 65535;
        break;
    }
    case Kind::Whole:
        within = options.*std::get<int ServerOptions::*>(option.member) >= option.minimum;
        break;
    case Kind::Size:
        within = options.*std::get<qint64 ServerOptions::*>(option.member) >= option.minimum;
        break;
    case Kind::Addresses:
        if (QString bad; !TrustedProxies().setAddresses(options.*std::get<QStringList ServerOptions::*>(option.member), &bad)) {
            *error = u"the trusted proxy \"%1\" is not an IPv4 or IPv6 address"_s.arg(bad);
            return false;
        }
        break;
    default:
        break;
    }
    if (!within)
        *error = bounds(option);
    return within;
}

// What no single option can judge alone.
bool agree(const ServerOptions &options, QString *error)
{
    if (options.bodyBudget < options.bodyLimit) {
        *error = u"--body-budget (%1 bytes) must be at least --body-limit (%2 bytes)"_s.arg(options.bodyBudget)
                     .arg(options.bodyLimit);
        return false;
    }
    if (options.tlsCertificateFile.isEmpty() != options.tlsKeyFile.isEmpty()) {
        *error = u"HTTPS needs both a TLS certificate and its key"_s;
        return false;
    }
    if (options.ioThreads < 1) {
        *error = u"the server needs at least one network thread"_s;
        return false;
    }
    return true;
}

// The value names the docs table uses.
QString docsValueName(const QString &valueName)
{
    if (valueName == u"count")
        return u"N"_s;
    if (valueName == u"seconds")
        return u"S"_s;
    return valueName.toUpper();
}

QString docsRow(const QStringList &cells)
{
    QString row = u"|"_s;
    for (const QString &cell : cells)
        row += (cell.isEmpty() ? u" "_s : u' ' + cell + u' ') + u'|';
    return row + u'\n';
}

QString limitsTable()
{
    QString text = u"| option | default | what it bounds | beyond it |\n|---|---|---|---|\n"_s;
    for (const Option &option : table()) {
        if (option.docsBounds.isEmpty())
            continue;
        const bool fixed = option.kind == Kind::Fixed;
        const QString name = fixed ? option.docsName
                                   : u"`%1 %2`"_s.arg(dashed(option), docsValueName(option.valueName));
        const QString shown = fixed ? option.docsDefault
            : option.defaultText.isEmpty() ? u"none"_s
                                           : option.defaultText;
        text += docsRow({name, shown, option.docsBounds, option.docsBeyond});
    }
    return text;
}

// The option's lines under VELMORA_LIMITS: "#   --threads 8   what it does".
QString settingsLines(const Option &option)
{
    const QString value = option.settingsValue.isEmpty() ? option.defaultText : option.settingsValue;
    const QStringList lines = option.settingsText.split(u'\n');
    QString text = u"#   "_s + (dashed(option) + u' ' + value).leftJustified(35) + lines.first() + u'\n';
    for (const QString &line : lines.mid(1))
        text += u'#' + QString(38, u' ') + line + u'\n';
    return text;
}

QString settingsFile()
{
    QString text = u"# Settings of the velmora-server service (velmora-server --help lists every\n"
                   "# option). The service runs as the system user \"velmora\"; after a change:\n"
                   "#     systemctl restart velmora-server\n"
                   "\n"
                   "# Address and TCP port to listen on; 0.0.0.0 listens on every address.\n"_s;
    text += u"VELMORA_LISTEN=%1\nVELMORA_PORT=%2\n\n"_s.arg(option(u"listen").defaultText,
                                                          option(u"port").defaultText);
    text += u"# A SQLite file in the service's state directory, or a PostgreSQL URL such\n"
            "# as postgresql://velmora@dbhost/velmora. Give a PostgreSQL password as\n"
            "# PGPASSWORD rather than in the URL: arguments show in the process list,\n"
            "# this file is readable by root only.\n"_s;
    text += u"VELMORA_DB=%1\n#PGPASSWORD=\n\n"_s.arg(option(u"db").settingsValue);
    text += u"# Limits against slow, idle and hostile clients (docs/deployment.md says\n"
            "# what each does). The values below are the defaults; uncomment to change.\n"_s;
    for (const Option &option : table()) {
        if (!option.settingsText.isEmpty())
            text += settingsLines(option);
    }
    return text + u"VELMORA_LIMITS=\n"
                  "\n"
                  "# Further options, for example\n"
                  "#     --credentials /etc/velmora-server/users --threads 8 --quiet\n"
                  "# --sqlite-sync-normal makes small SQLite commits faster, but commits already\n"
                  "# answered as saved can then be lost on a power loss.\n"
                  "VELMORA_OPTIONS=\n"_s;
}

// What the program prints and exits with, for the files kept in the
// sources that the table makes.
const QCommandLineOption &printSettingsFile()
{
    static const QCommandLineOption option = [] {
        QCommandLineOption o(u"print-settings-file"_s, u"Print the service's settings file and exit."_s);
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        return o;
    }();
    return option;
}

const QCommandLineOption &printLimitsTable()
{
    static const QCommandLineOption option = [] {
        QCommandLineOption o(u"print-limits-table"_s, u"Print the table of limits of the deployment guide and exit."_s);
        o.setFlags(QCommandLineOption::HiddenFromHelp);
        return o;
    }();
    return option;
}

} // namespace

ServerOptions::ServerOptions()
{
    for (const Option &option : table()) {
        if (std::holds_alternative<std::monostate>(option.member))
            continue;
        QString error;
        if (!assign(option, option.defaultText, false, this, &error))
            qFatal("the default of %s cannot be read: %s", qPrintable(dashed(option)), qPrintable(error));
    }
}

bool ServerOptions::validate(QString *error) const
{
    for (const Option &option : table()) {
        if (!withinBounds(option, *this, error))
            return false;
    }
    return agree(*this, error);
}

CenterStore::Settings ServerOptions::storeSettings() const
{
    return {database, busyTimeoutMs, syncEveryCommit, std::chrono::seconds(dbTimeoutSeconds)};
}

void OptionTable::addTo(QCommandLineParser &parser)
{
    parser.addHelpOption();
    parser.addVersionOption();
    for (const Option &option : table()) {
        if (option.kind == Kind::Fixed)
            continue;
        const QString help = option.help.contains(u"%1") ? option.help.arg(option.defaultText) : option.help;
        parser.addOption(QCommandLineOption(option.names, help, option.valueName));
    }
    parser.addOption(printSettingsFile());
    parser.addOption(printLimitsTable());
}

bool OptionTable::read(const QCommandLineParser &parser, ServerOptions *options, QString *error)
{
    for (const Option &option : table()) {
        if (std::holds_alternative<std::monostate>(option.member) || !parser.isSet(option.names.last()))
            continue;
        if (option.kind == Kind::Addresses) {
            options->*std::get<QStringList ServerOptions::*>(option.member) = parser.values(option.names.last());
        } else if (!assign(option, parser.value(option.names.last()), true, options, error)) {
            return false;
        }
    }
    return options->validate(error);
}

QString OptionTable::printout(const QCommandLineParser &parser)
{
    if (parser.isSet(printSettingsFile()))
        return settingsFile();
    if (parser.isSet(printLimitsTable()))
        return limitsTable();
    return {};
}

} // namespace VelmoraServerCore
