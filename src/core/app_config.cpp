/*
 * Builds the deployment configuration in layers: the shipped defaults file, then the user's file,
 * then the QUORLIN_ environment variables. Each later layer overwrites the same keys in a single
 * JSON object of string values. Problems with a file become warning texts rather than errors, and
 * loading goes on past them. knownKeys is the list of recognised keys; here only its secret flags
 * are read, to gather values for log redaction. Values are read back as strings, and an empty
 * string counts as unset.
 */
#include "core/app_config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QProcessEnvironment>
#include <QStandardPaths>

namespace quorlin {

const QList<AppConfig::Key>& AppConfig::knownKeys() {
    // The list is built once, on the first call. Keys outside it are still accepted from files and
    // the environment, since nothing checks names against it.
    static const QList<Key> keys = {
        {"documents_dir", false, "Folder for the database, audio and diagnostics (default: the user's Documents folder)."},
        {"supabase_url", false, "Backend base address, e.g. https://<project>.supabase.co."},
        {"supabase_anon_key", true, "Backend public client key."},
        {"powersync_url", false, "Sync service endpoint (no trailing slash)."},
        {"openai_base_url", false, "OpenAI API base address (default https://api.openai.com)."},
        {"openai_billing_url", false, "OpenAI account page named when OpenAI refuses for lack of credit."},
        {"openai_realtime_model", false, "Model of the live (realtime) transcription engine (shipped default gpt-4o-transcribe)."},
        {"deepgram_base_url", false, "Deepgram API base address (default wss://api.deepgram.com)."},
        {"anthropic_base_url", false, "Anthropic API base address (default https://api.anthropic.com)."},
        {"ollama_default_url", false, "Local language model (Ollama) server address used until the user saves one (shipped default http://127.0.0.1:11434)."},
        {"ollama_scan_address", false, "Test hook: scan the /24 network of this IPv4 address (\"address:port\" also sets the port) for Ollama instead of the Wi-Fi interface's."},
        {"graph_base_url", false, "Microsoft Graph base address (default https://graph.microsoft.com/v1.0)."},
        {"microsoft_login_url", false, "Microsoft identity platform address (default https://login.microsoftonline.com)."},
        {"google_docs_base_url", false, "Google Docs API base address (default https://docs.googleapis.com)."},
        {"google_oauth_url", false, "Google OAuth token and revocation address (default https://oauth2.googleapis.com)."},
        {"google_accounts_url", false, "Google sign-in page address (default https://accounts.google.com)."},
        {"google_apis_url", false, "Google APIs address of the account e-mail lookup (default https://www.googleapis.com)."},
        {"onenote_share_hosts", false, "Comma-separated host names that OneNote share links may come from."},
        {"microsoft_client_id", false, "OAuth client id registered with Microsoft."},
        {"google_client_id", false, "OAuth client id registered with Google."},
        {"google_client_secret", true, "Client secret of the Google desktop OAuth client, when the registration has one."},
        {"oauth_redirect_scheme", false, "Callback scheme for OAuth sign-in (e.g. quorlin)."},
        {"deepgram_default_key", true, "Optional default Deepgram key used when the user has none."},
        {"openai_default_key", true, "Optional default OpenAI key used when the user has none."},
        {"phone_package_id", false, "Package id of the phone companion app."},
        {"mic_file", false, "Virtual microphone: a WAV file read as the default input device."},
        {"mic_pace", false, "Virtual microphone pace: \"realtime\" (default) or \"fast\"."},
        {"mic_loop", false, "Virtual microphone: \"1\" loops the file, otherwise the capture ends with it."},
        {"theme", false, "Start \"light\" or \"dark\" instead of following the system, until the user picks an appearance in Settings."},
        {"pocketsphinx_model_dir", false, "Folder of the on-device US-English speech model (shipped default: Debian's pocketsphinx-en-us folder)."},
    };
    return keys;
}

// Example: "theme" becomes QUORLIN_THEME.
QString AppConfig::envName(const QString& key) { return "QUORLIN_" + key.toUpper(); }

QString AppConfig::defaultFilePath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath("config.json");
}

QString AppConfig::shippedDefaultsPath() {
    return QDir(QCoreApplication::applicationDirPath()).filePath("config.defaults.json");
}

AppConfig AppConfig::load() {
    const auto env = QProcessEnvironment::systemEnvironment();
    // QUORLIN_CONFIG replaces the path of the user's file, not the defaults file.
    const QString path = env.value("QUORLIN_CONFIG", defaultFilePath());
    return load(path, env.toStringList(), shippedDefaultsPath());
}

AppConfig AppConfig::load(const QString& filePath, const QStringList& environment, const QString& defaultsPath) {
    AppConfig config;
    config._filePath = filePath;
    // Defaults are read first so that the user's file overwrites them; an empty defaults path
    // skips this layer.
    if (!defaultsPath.isEmpty()) config._readFile(defaultsPath);
    // A missing file is skipped without a warning.
    config._readFile(filePath);
    for (const QString& entry : environment) {
        const qsizetype eq = entry.indexOf('=');
        // An entry with no '=' or with an empty name is skipped.
        if (eq <= 0 || !entry.startsWith("QUORLIN_")) continue;
        const QString name = entry.left(eq);
        // An empty value, as in QUORLIN_THEME=, is skipped, so the file's value for that key stays
        // in place.
        if (name == "QUORLIN_CONFIG" || eq == entry.size() - 1) continue; // an empty variable sets nothing
        // The key is the name without its 8-character QUORLIN_ prefix, in lower case. Example:
        // QUORLIN_SUPABASE_URL=x sets "supabase_url" to x.
        config._values.insert(name.mid(8).toLower(), entry.mid(eq + 1));
    }
    return config;
}

void AppConfig::_readFile(const QString& filePath) {
    AppConfig& config = *this;
    QFile file(filePath);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            config._warnings << QString("Config file %1 could not be read: %2").arg(filePath, file.errorString());
        } else {
            QJsonParseError err;
            const auto doc = QJsonDocument::fromJson(file.readAll(), &err);
            // A malformed file contributes nothing; values from earlier layers stay in place.
            if (err.error != QJsonParseError::NoError) {
                config._warnings << QString("Config file %1 is not valid JSON (%2 at offset %3); using defaults")
                                        .arg(filePath, err.errorString())
                                        .arg(err.offset);
            } else if (!doc.isObject()) {
                config._warnings << QString("Config file %1 must hold a JSON object; using defaults").arg(filePath);
            } else {
                const QJsonObject obj = doc.object();
                for (auto it = obj.begin(); it != obj.end(); ++it) {
                    // Strings are kept as they are, and numbers and booleans are stored as their
                    // text, for example "true". Arrays, objects and null are reported and skipped,
                    // while the file's other keys still apply.
                    if (it->isString())
                        config._values.insert(it.key(), it->toString());
                    else if (it->isDouble() || it->isBool())
                        config._values.insert(it.key(), it->toVariant().toString());
                    else
                        config._warnings << QString("Config file %1: value of \"%2\" must be a string; ignored")
                                                .arg(filePath, it.key());
                }
            }
        }
    }
}

QString AppConfig::value(const QString& key, const QString& fallback) const {
    const QString v = _values.value(key).toString();
    // A stored empty string yields the fallback, just as a missing key does.
    return v.isEmpty() ? fallback : v;
}

QStringList AppConfig::secretValues() const {
    // Only secret keys that have a non-empty value are collected.
    QStringList out;
    for (const Key& k : knownKeys())
        if (k.secret && has(k.name)) out << value(k.name);
    return out;
}

QString AppConfig::documentsDir() const {
    // With no documents_dir set, the platform's Documents folder is used.
    return value("documents_dir", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

} // namespace quorlin
