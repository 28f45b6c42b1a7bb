#pragma once
// The tag editor's online lookup: Fetch Online and Fingerprint Search with the countdown in
// the lookup status line, the results dialog, applying a hit and fetching its cover, and
// connecting the services (Discogs PIN, Spotify credentials, AcoustID key). Results are
// bound to the editor generation they were started for; workers post back to this object
// only while it exists.
#include "core/online/lookup.h"
#include "shell/vars.h"

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTimer;
class QWidget;

namespace sorvane {

class App;
class Id3Screen;

class EditorLookup : public std::enable_shared_from_this<EditorLookup> {
public:
    EditorLookup(App& app, Id3Screen& editor);
    EditorLookup(const EditorLookup&) = delete;
    EditorLookup& operator=(const EditorLookup&) = delete;

    // The widgets it owns, made as children of `box` where the editor lays them out.
    QPushButton* make_discogs_button(QWidget* box);
    QPushButton* make_spotify_button(QWidget* box);
    QLabel* make_status_label(QWidget* box);
    // The editor's Fetch Online and Fingerprint Search buttons: off while a search runs.
    void use_buttons(QPushButton* online, QPushButton* fingerprint);

    // A file was opened or the editor emptied: the lookup status line starts blank.
    void clear_status() { status_.set(QString()); }
    bool counting() const { return timer_ != nullptr; }

    void online_lookup();
    void acoustid_lookup();
    // Ends an online lookup started for editor generation `generation`; a result for an
    // older generation is dropped (the buttons come back all the same).
    void lookup_done(const QList<LookupResult>& results, const QString& error, quint64 generation);
    // The modal results dialog; applies the chosen row.
    void show_results(const QList<LookupResult>& results);
    // Snapshot, fields from the result, then the cover download when the result has one.
    void apply_result(const LookupResult& result);
    // Ends a cover download for `generation`: only JPEG or PNG bytes become the cover.
    void cover_fetched(const std::optional<QByteArray>& image, bool timed_out, quint64 generation);
    // The status line's countdown: `key` shown with 30, 29, ... 0.
    void countdown(const QString& key, const QString& source);
    void countdown_stop();

    void discogs_auth_dialog();
    void discogs_auth_failed(const QString& msg);
    // The modal PIN dialog for a request token; returns when it closes.
    void discogs_show_pin_dialog(const QString& token, const QString& secret);
    void spotify_auth_dialog();
    void acoustid_key_dialog();
    // The connect buttons' texts from the stored credentials.
    void discogs_update_auth_ui();
    void spotify_update_auth_ui();

private:
    // A search numbered `serial` ended: its countdown stops unless a newer one runs.
    void search_ended(quint64 serial);
    void enable_search(bool on);

    App& app_;
    Id3Screen& editor_;
    TextVar status_;          // the lookup status line
    int remaining_ = 0;       // seconds the countdown shows
    QTimer* timer_ = nullptr; // the pending one-second tick, or none
    quint64 serial_ = 0;      // number of the newest search; older ones leave its countdown alone
    QLabel* status_lbl_ = nullptr;
    QPushButton* online_btn_ = nullptr;
    QPushButton* fingerprint_btn_ = nullptr;
    QPushButton* discogs_btn_ = nullptr;
    QPushButton* spotify_btn_ = nullptr;
    QPointer<QDialog> results_dlg_; // the dialogs while open
    QPointer<QDialog> discogs_pin_dlg_;
    QPointer<QDialog> spotify_dlg_;
    QPointer<QDialog> acoustid_dlg_;
};

} // namespace sorvane
