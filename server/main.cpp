// velmora-server: the server page Velmora.asp on a real database.

#include "centerstore.h"
#include "credentials.h"
#include "httpserver.h"

#include "core/maskedaddress.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <pthread.h>
#include <systemd/sd-daemon.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

using namespace VelmoraServerCore;

namespace {

void fail(const QString &message)
{
    std::fprintf(stderr, "velmora-server: %s\n", qPrintable(message));
}

// Reads one line from stdin, without echo when it is a terminal.
QByteArray readPassword()
{
    const bool terminal = isatty(STDIN_FILENO);
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "Password: ");
        std::fflush(stderr);
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fprintf(stderr, "\n");
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QByteArray::fromStdString(line);
}

bool parseSize(const QString &text, qint64 *bytes)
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
    if (!ok || value < 1 || value > (qint64(1) << 40) / unit)
        return false;
    *bytes = value * unit;
    return true;
}

bool parsePositive(const QString &text, int *value)
{
    bool ok = false;
    *value = text.toInt(&ok);
    return ok && *value > 0;
}

// A size as --body-limit and --head-limit take it: "8M", "16K" or bytes.
QString sizeText(qint64 bytes)
{
    if (bytes % (1024 * 1024) == 0)
        return QString::number(bytes / (1024 * 1024)) + u'M';
    if (bytes % 1024 == 0)
        return QString::number(bytes / 1024) + u'K';
    return QString::number(bytes);
}

// An option whose help text names its default (as %1); the default comes
// from the server's own, so that the help, the option and the server agree.
QCommandLineOption withDefault(const QStringList &names, const QString &help, const QString &valueName,
                               const QString &value)
{
    return QCommandLineOption(names, help.arg(value), valueName, value);
}

} // namespace

int main(int argc, char *argv[])
{
    // SIGINT and SIGTERM are taken by sigwait() below; block them before any
    // thread starts so that every thread inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmora-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELMORA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Serves the page Velmora.asp for the Velmora Cross Reference control:\n"
        "  GET  /Velmora.asp?EmployeeID=N  the center document of employee N\n"
        "  POST /Velmora.asp               a commit: \"SQL\" fields, form-URL-encoded from Windows-1252\n"
        "Only the control's two statements are accepted (INSERT of one center, DELETE of listed\n"
        "centers, for one employee numbered 1 or above); they are applied with statements of the\n"
        "server's own, all fields of a request in one transaction. The tables are created on first\n"
        "start. SIGINT or SIGTERM stop the server after the requests in progress.\n"
        "The page's protocol (documents, commit bodies, status codes, curl examples) is described in\n"
        "docs/protocol.md of the Velmora sources."));
    parser.addHelpOption();
    parser.addVersionOption();
    const VelmoraServer::Options defaults;
    const QCommandLineOption listen = withDefault(
        {QStringLiteral("l"), QStringLiteral("listen")},
        QStringLiteral("Address to listen on (default %1; 0.0.0.0 for all)."),
        QStringLiteral("address"), defaults.host);
    const QCommandLineOption port = withDefault(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("TCP port (default %1; 0 for any free port, which is printed)."),
        QStringLiteral("port"), QString::number(defaults.port));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("SQLite database file (default velmora.sqlite), or a PostgreSQL URL "
                                               "postgresql://user:password@host:port/dbname[?schema=NAME]."),
                                QStringLiteral("database"), QStringLiteral("velmora.sqlite"));
    const QCommandLineOption credentials(QStringLiteral("credentials"),
                                         QStringLiteral("Require HTTP Basic authentication with the users of this file "
                                                        "(salted PBKDF2 hashes; see --add-user)."),
                                         QStringLiteral("file"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral("Serve HTTPS (TLS 1.2 or later) with this PEM certificate, the "
                                                    "server's own first, then any intermediate ones; needs "
                                                    "--tls-key."),
                                     QStringLiteral("file"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("The PEM private key of --tls-cert, unencrypted; keep it readable "
                                                   "by the server's user only."),
                                    QStringLiteral("file"));
    const QCommandLineOption addUser(QStringLiteral("add-user"),
                                     QStringLiteral("Add a user to the --credentials file, reading the password from "
                                                    "stdin, and exit."),
                                     QStringLiteral("name"));
    const QCommandLineOption bodyLimit = withDefault(
        {QStringLiteral("body-limit")},
        QStringLiteral("Largest accepted POST body, in bytes or with K or M (default %1); larger bodies get 413."),
        QStringLiteral("size"), sizeText(defaults.bodyLimit));
    const QCommandLineOption bodyBudget = withDefault(
        {QStringLiteral("body-budget")},
        QStringLiteral("Request bodies held in memory at once, over all connections and the queue, in bytes or with "
                       "K or M (default %1; at least --body-limit); a body beyond it gets 503 with Retry-After."),
        QStringLiteral("size"), sizeText(defaults.bodyBudget));
    const QCommandLineOption trustedProxy(
        QStringLiteral("trusted-proxy"),
        QStringLiteral("A reverse proxy (IPv4 or IPv6 address; repeat for more) whose X-Forwarded-For names the "
                       "client for the sign-in guard and the log; it is not bound by --max-connections-per-address. "
                       "From other peers the header is ignored."),
        QStringLiteral("address"));
    const QCommandLineOption readTimeout = withDefault(
        {QStringLiteral("read-timeout")},
        QStringLiteral("Seconds for a whole request body, and for writing an answer (default %1); a slower body gets "
                       "408."),
        QStringLiteral("seconds"), QString::number(defaults.readTimeoutSeconds));
    const QCommandLineOption threads = withDefault(
        {QStringLiteral("threads")},
        QStringLiteral("Database worker threads, each with its own database connection (default %1); connections "
                       "themselves take none."),
        QStringLiteral("count"), QString::number(defaults.threads));
    const QCommandLineOption readThreads = withDefault(
        {QStringLiteral("read-threads")},
        QStringLiteral("Of the --threads, those kept for document reads, so that documents are served while commits "
                       "wait for locks (default %1; at most --threads minus one)."),
        QStringLiteral("count"), QString::number(defaults.readThreads));
    const QCommandLineOption queue = withDefault(
        {QStringLiteral("queue")},
        QStringLiteral("Document reads, and commits, that may wait for a database worker (default %1 each); beyond "
                       "that, 503 with Retry-After at once."),
        QStringLiteral("count"), QString::number(defaults.queueLimit));
    const QCommandLineOption queuePerAddress = withDefault(
        {QStringLiteral("queue-per-address")},
        QStringLiteral("Requests of one client address that may wait for a database worker (default %1); beyond "
                       "that, 429 with Retry-After at once."),
        QStringLiteral("count"), QString::number(defaults.queuePerAddress));
    const QCommandLineOption dbTimeout = withDefault(
        {QStringLiteral("db-timeout")},
        QStringLiteral("Seconds a request may wait for a database worker, and on PostgreSQL for locks and "
                       "statements, from its arrival (default %1); then 503, nothing changed. PostgreSQL sessions "
                       "also end statements, lock waits and idle transactions after it, and a silent database host "
                       "is noticed after about as long."),
        QStringLiteral("seconds"), QString::number(defaults.dbTimeoutSeconds));
    const QCommandLineOption handshakeTimeout = withDefault(
        {QStringLiteral("handshake-timeout")},
        QStringLiteral("Seconds for a client's TLS handshake, from its first byte (default %1)."),
        QStringLiteral("seconds"), QString::number(defaults.handshakeTimeoutSeconds));
    const QCommandLineOption idleTimeout = withDefault(
        {QStringLiteral("idle-timeout")},
        QStringLiteral("Seconds a connection may stay silent before its request begins (default %1); then it is "
                       "closed."),
        QStringLiteral("seconds"), QString::number(defaults.idleTimeoutSeconds));
    const QCommandLineOption headTimeout = withDefault(
        {QStringLiteral("head-timeout")},
        QStringLiteral("Seconds for a whole request line and headers, from their first byte (default %1); a slower "
                       "head gets 408."),
        QStringLiteral("seconds"), QString::number(defaults.headTimeoutSeconds));
    const QCommandLineOption headLimit = withDefault(
        {QStringLiteral("head-limit")},
        QStringLiteral("Largest request line and headers, in bytes or with K or M (default %1); larger get 431."),
        QStringLiteral("size"), sizeText(defaults.headLimit));
    const QCommandLineOption headerLimit = withDefault(
        {QStringLiteral("header-limit")},
        QStringLiteral("Most header lines in a request (default %1); more get 431."),
        QStringLiteral("count"), QString::number(defaults.headerLimit));
    const QCommandLineOption maxConnections = withDefault(
        {QStringLiteral("max-connections")},
        QStringLiteral("Connections open at once (default %1); more are closed as they come."),
        QStringLiteral("count"), QString::number(defaults.maxConnections));
    const QCommandLineOption maxPerAddress = withDefault(
        {QStringLiteral("max-connections-per-address")},
        QStringLiteral("Connections open at once from one client address (default %1); more are closed as they come."),
        QStringLiteral("count"), QString::number(defaults.maxConnectionsPerAddress));
    const QCommandLineOption loginFailures = withDefault(
        {QStringLiteral("login-failures")},
        QStringLiteral("With --credentials: failed sign-ins from one address after which it gets 429 (default %1)."),
        QStringLiteral("count"), QString::number(defaults.loginFailures));
    const QCommandLineOption loginBackoff = withDefault(
        {QStringLiteral("login-backoff")},
        QStringLiteral("Seconds an address gets 429 after its last failed sign-in (default %1)."),
        QStringLiteral("seconds"), QString::number(defaults.loginBackoffSeconds));
    const QCommandLineOption authCache = withDefault(
        {QStringLiteral("auth-cache")},
        QStringLiteral("Seconds a verified user and password are remembered (default %1; 0: never)."),
        QStringLiteral("seconds"), QString::number(defaults.authCacheSeconds));
    const QCommandLineOption busyTimeout = withDefault(
        {QStringLiteral("busy-timeout")},
        QStringLiteral("SQLite: milliseconds to wait for another writer before a request gets 503 (default %1)."),
        QStringLiteral("ms"), QString::number(defaults.busyTimeoutMs));
    const QCommandLineOption syncNormal(QStringLiteral("sqlite-sync-normal"),
                                        QStringLiteral("SQLite: sync to disk at checkpoints only, not at every "
                                                       "commit: faster small commits, but commits already answered "
                                                       "as saved can be lost on a power loss."));
    const QCommandLineOption seed(QStringLiteral("seed"),
                                  QStringLiteral("Fill an empty database with data before serving; \"sample\" is a "
                                                 "few hundred work centers and the assignments of employees 1-8."),
                                  QStringLiteral("data"));
    const QCommandLineOption seedOnly(QStringLiteral("seed-only"),
                                      QStringLiteral("With --seed: exit after seeding instead of serving."));
    const QCommandLineOption quiet({QStringLiteral("q"), QStringLiteral("quiet")},
                                   QStringLiteral("No request log (by default one line per request on stderr)."));
    parser.addOptions({listen, port, db, credentials, tlsCert, tlsKey, addUser, bodyLimit, bodyBudget, trustedProxy, readTimeout, threads,
                       busyTimeout, syncNormal, seed, seedOnly, quiet, queue, handshakeTimeout, idleTimeout, headTimeout, headLimit, headerLimit,
                       maxConnections, maxPerAddress, loginFailures, loginBackoff, authCache, readThreads,
                       queuePerAddress, dbTimeout});
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        fail(QStringLiteral("unexpected argument \"%1\" (see --help)").arg(parser.positionalArguments().first()));
        return 2;
    }

    if (parser.isSet(addUser)) {
        if (!parser.isSet(credentials)) {
            fail(QStringLiteral("--add-user needs --credentials FILE"));
            return 2;
        }
        QString error;
        if (!Credentials::addUser(parser.value(credentials), parser.value(addUser), readPassword(), &error)) {
            fail(error);
            return 1;
        }
        std::fprintf(stderr, "velmora-server: user \"%s\" added to %s\n", qPrintable(parser.value(addUser)),
                     qPrintable(parser.value(credentials)));
        return 0;
    }

    VelmoraServer::Options options;
    options.host = parser.value(listen);
    options.database = parser.value(db);
    options.credentialsFile = parser.value(credentials);
    options.tlsCertificateFile = parser.value(tlsCert);
    options.tlsKeyFile = parser.value(tlsKey);
    if (parser.isSet(tlsCert) != parser.isSet(tlsKey)) {
        fail(QStringLiteral("--tls-cert and --tls-key go together"));
        return 2;
    }
    bool ok = false;
    options.port = parser.value(port).toInt(&ok);
    if (!ok || options.port < 0 || options.port > 65535) {
        fail(QStringLiteral("--port must be 0 to 65535"));
        return 2;
    }
    if (!parseSize(parser.value(bodyLimit), &options.bodyLimit)) {
        fail(QStringLiteral("--body-limit must be a positive size such as 65536, 512K or 8M"));
        return 2;
    }
    if (!parseSize(parser.value(bodyBudget), &options.bodyBudget) || options.bodyBudget < options.bodyLimit) {
        fail(QStringLiteral("--body-budget must be a size such as 64M or 1024M, at least --body-limit"));
        return 2;
    }
    options.trustedProxies = parser.values(trustedProxy);
    if (!parsePositive(parser.value(readTimeout), &options.readTimeoutSeconds)
        || !parsePositive(parser.value(threads), &options.threads)
        || !parsePositive(parser.value(busyTimeout), &options.busyTimeoutMs)) {
        fail(QStringLiteral("--read-timeout, --threads and --busy-timeout take positive whole numbers"));
        return 2;
    }
    options.syncEveryCommit = !parser.isSet(syncNormal);
    const std::pair<const QCommandLineOption *, int *> counts[] = {
        {&queue, &options.queueLimit},
        {&queuePerAddress, &options.queuePerAddress},
        {&dbTimeout, &options.dbTimeoutSeconds},
        {&handshakeTimeout, &options.handshakeTimeoutSeconds},
        {&idleTimeout, &options.idleTimeoutSeconds},
        {&headTimeout, &options.headTimeoutSeconds},
        {&headerLimit, &options.headerLimit},
        {&maxConnections, &options.maxConnections},
        {&maxPerAddress, &options.maxConnectionsPerAddress},
        {&loginFailures, &options.loginFailures},
        {&loginBackoff, &options.loginBackoffSeconds}};
    for (const auto &[option, value] : counts) {
        if (!parsePositive(parser.value(*option), value)) {
            fail(QStringLiteral("--%1 takes a positive whole number").arg(option->names().first()));
            return 2;
        }
    }
    options.readThreads = parser.value(readThreads).toInt(&ok);
    if (!ok || options.readThreads < 0) {
        fail(QStringLiteral("--read-threads takes a whole number, 0 or more"));
        return 2;
    }
    options.authCacheSeconds = parser.value(authCache).toInt(&ok);
    if (!ok || options.authCacheSeconds < 0) {
        fail(QStringLiteral("--auth-cache takes a whole number of seconds, 0 or more"));
        return 2;
    }
    if (!parseSize(parser.value(headLimit), &options.headLimit) || options.headLimit < 256) {
        fail(QStringLiteral("--head-limit must be a size of at least 256 bytes, such as 8192 or 16K"));
        return 2;
    }
    // Every connection takes a file descriptor: allow as many as the system
    // lets this process have, so that --max-connections is what binds.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    if (!parser.isSet(quiet))
        options.log = VelmoraServer::stderrLog();

    if (parser.isSet(seed)) {
        if (parser.value(seed) != u"sample") {
            fail(QStringLiteral("--seed knows only \"sample\""));
            return 2;
        }
        CenterStore store({options.database, options.busyTimeoutMs, options.syncEveryCommit,
                           std::chrono::seconds(options.dbTimeoutSeconds)});
        CenterStore::Error error;
        if (!store.ensureSchema(&error)) {
            fail(error.message);
            return 1;
        }
        if (store.seedSample(&error)) {
            std::fprintf(stderr, "velmora-server: seeded %s with the sample data\n",
                         qPrintable(VelmoraInternal::maskedAddress(options.database)));
        } else if (error.kind == CenterStore::ErrorKind::Refused) {
            std::fprintf(stderr, "velmora-server: not seeded: %s\n", qPrintable(error.message));
        } else {
            fail(error.message);
            return 1;
        }
    } else if (parser.isSet(seedOnly)) {
        fail(QStringLiteral("--seed-only needs --seed"));
        return 2;
    }
    if (parser.isSet(seedOnly))
        return 0;

    // Under systemd with WatchdogSec=, the server is reported alive twice per
    // period while it makes progress (see VelmoraServer::Options::alive).
    if (std::uint64_t watchdog = 0; sd_watchdog_enabled(0, &watchdog) > 0) {
        options.heartbeat = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(watchdog / 2));
        options.alive = [] { sd_notify(0, "WATCHDOG=1"); };
    }
    VelmoraServer server(options);
    QString error;
    if (!server.start(&error)) {
        fail(error);
        return 1;
    }
    const bool tls = !options.tlsCertificateFile.isEmpty();
    if (!tls && !options.credentialsFile.isEmpty() && options.host != u"localhost"
        && !QHostAddress(options.host).isLoopback()) {
        std::fprintf(stderr, "velmora-server: warning: plain HTTP on %s with --credentials: user names and "
                             "passwords travel in clear text; serve HTTPS with --tls-cert and --tls-key, or behind "
                             "a proxy that terminates TLS on this machine\n",
                     qPrintable(options.host));
    }
    std::fprintf(stderr, "velmora-server: serving %s://%s:%d/Velmora.asp on %s%s\n", tls ? "https" : "http",
                 qPrintable(options.host), server.port(), qPrintable(VelmoraInternal::maskedAddress(options.database)),
                 options.credentialsFile.isEmpty() ? "" : " (authentication on)");

    sd_notify(0, "READY=1");

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::fprintf(stderr, "velmora-server: %s received, stopping\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    sd_notify(0, "STOPPING=1");
    server.stop();
    return 0;
}
