/*
 * Turns a file name picked by the user into a new project on disk and makes it the application's
 * current one. The name is normalised first, and both the overwrite question and the creation use
 * that final path. Once the project exists, it is handed to the main window, shown on the page and
 * reported through the callback, in that order. A cancelled dialog, a refused overwrite or a
 * failed creation ends the sequence before any of these steps.
 */
#include "gui/wizard/create_project_page.h"

#include "core/base/i18n.h"
#include "core/base/json_text.h"
#include "core/base/user_paths.h"
#include "core/settings/app_config.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

#include <optional>

namespace bm {

CreateProjectPage::CreateProjectPage(const I18n* i18n, ProjectCreatedCallback on_project_created, QWidget* parent)
    : WizardPage(i18n, parent)
    , m_on_project_created(std::move(on_project_created))
{
    add_title(t(i18n, QStringLiteral("wizard.step.create_project.body.title"), QStringLiteral("Projektdatei")));
    add_explanation(t(i18n, QStringLiteral("wizard.step.create_project.body"),
        QStringLiteral("Wähle den Speicherort der .bm-Datei. Der Projektordner wird automatisch im selben "
                       "Verzeichnis erstellt.")));

    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    m_choose = new PrimaryButton(t(i18n, QStringLiteral("wizard.choose_bm"), QStringLiteral("Datei wählen…")), this);
    m_path = make_wizard_subtle_label(QString(), this);
    row->addWidget(m_choose);
    row->addWidget(m_path, 1);
    page_layout()->addLayout(row);

    m_status = make_wizard_subtle_label(QString(), this);
    page_layout()->addWidget(m_status);
    page_layout()->addStretch(1);

    connect(m_choose, &QPushButton::clicked, this, [this] { run_guarded("wizard: choose project file", [this] {
        on_choose_clicked();
    }); });
}

// Next depends on the wizard's state and not on this page's labels, so a project already in the
// state opens it without a new choice.
bool CreateProjectPage::can_go_next(const WizardState& state) const { return state.project.has_value(); }

void CreateProjectPage::on_choose_clicked()
{
    QFileDialog dialog(this,
        t(i18n(), QStringLiteral("dialogs.new_project.title"), QStringLiteral("New Brindlemar project")), QString(),
        t(i18n(), QStringLiteral("dialogs.bm_file_filter"), QStringLiteral("Brindlemar project (*.bm)")));
    dialog.setObjectName(QStringLiteral("SaveProjectDialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The page asks its own question, about the name it will really write.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // Only a suggestion: the user may change it, and the suffix is settled later in
    // create_project_at.
    dialog.selectFile(
        t(i18n(), QStringLiteral("defaults.new_project_filename"), QStringLiteral("New project.bm")));
    if (exec_dialog(dialog) != QDialog::Accepted)
        return;
    const QStringList chosen = dialog.selectedFiles();
    // A name of nothing but blanks is treated like no selection, so nothing is created and no
    // message appears.
    const QString name = chosen.isEmpty() ? QString() : py_strip(chosen.first());
    if (!name.isEmpty())
        create_project_at(name);
}

// Returns true once the project has been created, false when the user keeps an existing file or
// the creation fails.
bool CreateProjectPage::create_project_at(const QString& chosen)
{
    // 2. As File > New does: the home folder for "~", absolute, and the one suffix a project file has.
    const QString bm_file = force_bm_suffix(resolve_user_path(chosen));

    // 3.
    const bool exists = QFileInfo::exists(bm_file);
    // Asked before anything is written, so a refusal leaves the existing file as it was.
    if (exists && !confirm_overwrite(bm_file))
        return false;

    // 4. and 5. The work folder is the file's stem beside it; the store refuses a blank one.
    const QString stem = file_stem(bm_file);
    // For "/data/tour.bm" the stem is "tour" and the work folder "/data/tour". The stem also
    // becomes the project name.
    const QString workdir = QDir::cleanPath(QDir(QFileInfo(bm_file).absolutePath()).absoluteFilePath(stem));
    // Stays empty when the creation throws, which is how the code after the guarded call
    // recognises a failure already shown to the user.
    std::optional<BrindlemarProject> created;
    run_guarded(
        "wizard: project create",
        [&] {
            // Overwriting is requested only when the file was found above and the user agreed to
            // replace it.
            created = create_bm_project_v1(bm_file,
                { .workdir = workdir,
                    .project_name = stem,
                    .overwrite_bm = exists,
                    .create_workdir = true,
                    .create_missing_files = true });
        },
        [this](const QString& error) { show_create_failed(error); });
    if (!created)
        return false;

    // 6.
    hand_to_main_window(*created);

    // 7.
    m_path->setText(created->paths.bm_file);
    m_status->setText(t(i18n(), QStringLiteral("wizard.step.create_project.created"), QStringLiteral("Projekt erstellt.")));

    // 8.
    if (m_on_project_created)
        run_guarded("wizard: project created", [&] {
            // Guarded on its own: the project already exists by now, so an exception in the
            // callback does not turn the result into a failure.
            m_on_project_created(*created, created->paths.bm_file, created->paths.workdir);
        });
    return true;
}

bool CreateProjectPage::confirm_overwrite(const QString& bm_file)
{
    QMessageBox box(QMessageBox::Question,
        t(i18n(), QStringLiteral("dialogs.overwrite.title"), QStringLiteral("Overwrite file?")),
        t(i18n(), QStringLiteral("dialogs.overwrite.body"),
            QStringLiteral("The file already exists:\n\n{path}\n\nOverwrite?"), { { QStringLiteral("path"), bm_file } }),
        QMessageBox::Yes | QMessageBox::No, this);
    box.setTextFormat(Qt::PlainText);
    // Enter alone must not replace a project, so No is the default and any answer other than Yes
    // counts as a refusal.
    box.setDefaultButton(QMessageBox::No);
    return exec_dialog(box) == QMessageBox::Yes;
}

void CreateProjectPage::show_create_failed(const QString& error)
{
    QMessageBox box(QMessageBox::Critical,
        t(i18n(), QStringLiteral("dialogs.project_create_failed.title"), QStringLiteral("Could not create project")),
        error, QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    exec_dialog(box);
}

void CreateProjectPage::hand_to_main_window(const BrindlemarProject& project)
{
    QObject* window = find_main_window(this);
    // Without a main window this step is skipped, and the creation still counts as successful.
    if (!window)
        return;
    const QString bm_file = project.paths.bm_file;
    // The path is captured by value, so the mutator does not depend on this function's locals
    // whenever it is run.
    const AppConfigMutator add_recent = [bm_file](Json& cfg) { add_recent_project(cfg, bm_file); };
    call_main_window_service(window, "mutate_and_save_app_cfg", Q_ARG(bm::AppConfigMutator, add_recent));
    // Follows the configuration change because the menu should list the entry just added.
    call_main_window_service(window, "refresh_recent_menu");
    call_main_window_service(window, "remember_last_bm_dir", Q_ARG(QString, bm_file));
    // Services are addressed by name, so renaming one in the main window or changing its argument
    // types has to be matched here.
    call_main_window_service(window, "set_current_project", Q_ARG(bm::BrindlemarProject, project));
}

} // namespace bm
