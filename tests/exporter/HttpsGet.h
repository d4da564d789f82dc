// An HTTPS GET over the loopback through GnuTLS, and the certificates of the tests made by
// openssl.
#pragma once

#include "exporter/HttpGet.h"

#include <crypt.h>
#include <gnutls/gnutls.h>
#include <sys/time.h>

#include <QProcess>
#include <QStringList>

#include <fstream>
#include <memory>

namespace vantrel::testing {

/// What the client trusts and shows.
struct TClientTls {
    /// The authority the server's certificate must be signed by.
    std::string CaFile;
    /// The client's own certificate and key; empty for none.
    std::string CertFile;
    std::string KeyFile;
    /// GnuTLS priorities; empty for the library's defaults.
    std::string Priorities;
};

/// Status 0 and the library's reason in Body when the handshake or the request failed.
inline THttpAnswer HttpsGet(std::uint16_t port, const std::string& target, const TClientTls& tls,
                            const std::string& headers = {}, int timeoutMs = 10000) {
    THttpAnswer answer;
    const auto started = std::chrono::steady_clock::now();
    const int socket = ConnectTo("127.0.0.1", port);
    if (socket < 0)
        return answer;
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    std::string received;
    int result = gnutls_certificate_allocate_credentials(&credentials);
    if (result >= 0)
        result = gnutls_certificate_set_x509_trust_file(credentials, tls.CaFile.c_str(),
                                                        GNUTLS_X509_FMT_PEM);
    if (result >= 0 && !tls.CertFile.empty())
        result = gnutls_certificate_set_x509_key_file(credentials, tls.CertFile.c_str(),
                                                      tls.KeyFile.c_str(), GNUTLS_X509_FMT_PEM);
    if (result >= 0)
        result = gnutls_init(&session, GNUTLS_CLIENT);
    if (result >= 0)
        result = tls.Priorities.empty()
                     ? gnutls_set_default_priority(session)
                     : gnutls_priority_set_direct(session, tls.Priorities.c_str(), nullptr);
    if (result >= 0)
        result = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
    if (result >= 0) {
        gnutls_session_set_verify_cert(session, nullptr, 0);
        gnutls_transport_set_int(session, socket);
        gnutls_handshake_set_timeout(session, static_cast<unsigned>(timeoutMs));
        do
            result = gnutls_handshake(session);
        while (result < 0 && gnutls_error_is_fatal(result) == 0);
    }
    if (result >= 0) {
        const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers +
                                    "Connection: close\r\n\r\n";
        if (gnutls_record_send(session, request.data(), request.size()) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[8192];
            for (;;) {
                const ssize_t got = gnutls_record_recv(session, buffer, sizeof buffer);
                if (got == GNUTLS_E_INTERRUPTED || got == GNUTLS_E_AGAIN)
                    break;
                if (got < 0) {
                    result = static_cast<int>(got);
                    break;
                }
                if (got == 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(got));
            }
        }
    }
    if (session != nullptr)
        gnutls_deinit(session);
    if (credentials != nullptr)
        gnutls_certificate_free_credentials(credentials);
    ::close(socket);
    answer.Seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ParseAnswer(received, answer);
    if (answer.Status == 0 && result < 0)
        answer.Body = gnutls_strerror(result);
    return answer;
}

/// A bcrypt hash of `password` at the lowest cost, made by the system's library.
inline std::string Bcrypt(const std::string& password) {
    char salt[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$2b$", 4, nullptr, 0, salt, sizeof salt) == nullptr)
        return {};
    auto area = std::make_unique<crypt_data>();
    const char* hash = crypt_r(password.c_str(), salt, area.get());
    return hash != nullptr && hash[0] == '$' ? hash : "";
}

/// Runs openssl with `arguments`; true when it succeeded.
inline bool OpenSsl(const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

/// Makes in `dir`: ca.crt/ca.key (the authority), server.crt/server.key (for 127.0.0.1 and
/// ::1, signed by it), client.crt/client.key (signed by it) and stranger.crt/stranger.key
/// (self-signed), and forged.crt/forged.key, signed by another authority of the same name as the
/// first, so a client offers it where that name is asked for. True when all were made.
inline bool MakeCertificates(const std::string& dir) {
    const auto path = [&](const char* name) { return QString::fromStdString(dir + "/" + name); };
    const QStringList key = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    std::ofstream(dir + "/server.ext") << "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost\n"
                                          "extendedKeyUsage=serverAuth\n";
    std::ofstream(dir + "/client.ext") << "extendedKeyUsage=clientAuth\n";
    const auto signedBy = [&](const char* name, const char* ext, const char* ca) {
        const QString base = QString::fromLatin1(name);
        return OpenSsl(QStringList{"req", "-new"} + key +
                       QStringList{"-keyout", path(name) + ".key", "-out", path(name) + ".csr",
                                   "-subj", "/CN=vantrel-test-" + base}) &&
               OpenSsl({"x509", "-req", "-in", path(name) + ".csr", "-CA", path(ca) + ".crt",
                        "-CAkey", path(ca) + ".key", "-CAcreateserial", "-days", "2", "-out",
                        path(name) + ".crt", "-extfile", path(ext)});
    };
    const auto authority = [&](const char* name) {
        return OpenSsl(QStringList{"req", "-x509"} + key +
                       QStringList{"-keyout", path(name) + ".key", "-out", path(name) + ".crt",
                                   "-days", "2", "-subj", "/CN=vantrel-test-ca"});
    };
    return authority("ca") && authority("forged-ca") && signedBy("server", "server.ext", "ca") &&
           signedBy("client", "client.ext", "ca") &&
           signedBy("forged", "client.ext", "forged-ca") &&
           OpenSsl(QStringList{"req", "-x509"} + key +
                   QStringList{"-keyout", path("stranger.key"), "-out", path("stranger.crt"),
                               "-days", "2", "-subj", "/CN=vantrel-test-stranger"});
}

} // namespace vantrel::testing
