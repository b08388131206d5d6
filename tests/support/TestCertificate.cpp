/*
 * Builds an openssl req command line from the key type and passphrase, runs it through the shell,
 * and returns the paths it wrote in `dir` together with the passphrase.
 */
#include "support/TestCertificate.hpp"

#include <cstdlib>
#include <stdexcept>

namespace Velmora::TestSupport {

TlsFiles makeTestCertificate(const TempDir& dir, const std::string& passphrase, KeyType type)
{
    TlsFiles files{(dir.path() / "cert.pem").string(), (dir.path() / "key.pem").string(), passphrase};
    // With an empty passphrase, -noenc leaves the key unencrypted.
    const std::string keyProtection = passphrase.empty() ? " -noenc" : " -passout 'pass:" + passphrase + "'";
    const std::string key =
        type == KeyType::EC ? "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1" : "-newkey rsa:2048";
    const std::string command = "openssl req -x509 " + key + " -days 2 -subj /CN=localhost -keyout '" +
                                files.key + "' -out '" + files.cert + "'" + keyProtection + " >/dev/null 2>&1";
    // All output is discarded, so the exit status is the only sign of failure.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("openssl could not make a test certificate");
    }
    return files;
}

} // namespace Velmora::TestSupport
