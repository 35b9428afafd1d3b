#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace quorlin {

// Deployment configuration: service addresses, public keys, client ids and test hooks.
// Read from the JSON file named by QUORLIN_CONFIG (else config.json in the app config folder),
// then each key may be overridden by the environment variable QUORLIN_<KEY IN UPPER CASE>.
// Nothing here is compiled in; every key is listed in docs/CONFIG.md.
class AppConfig {
public:
    struct Key {
        const char* name;  // JSON key, e.g. "supabase_url"
        bool secret;       // never logged or shown
        const char* about; // one line for docs/CONFIG.md
    };
    static const QList<Key>& knownKeys();
    static QString envName(const QString& key); // "supabase_url" -> "QUORLIN_SUPABASE_URL"

    // Loads the file and the environment. Problems (unreadable or malformed file) end up in `warnings`,
    // each naming the file; the configuration then holds the environment values and defaults.
    static AppConfig load();
    // `defaultsPath` is the shipped config.defaults.json (public service addresses only); it may be empty.
    static AppConfig load(const QString& filePath, const QStringList& environment, const QString& defaultsPath = {});
    static QString defaultFilePath();
    static QString shippedDefaultsPath(); // config.defaults.json next to the program

    QString value(const QString& key, const QString& fallback = {}) const;
    bool has(const QString& key) const { return !value(key).isEmpty(); }
    void set(const QString& key, const QString& value) { _values.insert(key, value); }

    QString filePath() const { return _filePath; }
    const QStringList& warnings() const { return _warnings; }
    QStringList secretValues() const; // the values of secret keys, for log redaction

    // Named accessors for keys used across the program.
    QString documentsDir() const; // "documents_dir", else the platform's documents folder
    QString supabaseUrl() const { return value("supabase_url"); }
    QString supabaseAnonKey() const { return value("supabase_anon_key"); }
    QString powersyncUrl() const { return value("powersync_url"); }

private:
    void _readFile(const QString& path);
    QJsonObject _values;
    QString _filePath;
    QStringList _warnings;
};

} // namespace quorlin
