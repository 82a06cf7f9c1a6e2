// The Nutrition tab's week view, in the week preview panel over the bound plan of the preview's fixtures:
// what the seven day cards show, the diet-tag migration and its one announcement, and the four inline edits with
// their write-back targets, each dialog answered through the dialog seam.
#include "gui/plan/nutrition_timeline_vertical.h"

#include "core/base/i18n.h"
#include "core/base/locale_format.h"
#include "core/plan/json_io.h"
#include "core/plan/plan_history.h"
#include "gui/kit/app_style.h"
#include "gui/kit/brindlemar_typography.h"
#include "gui/kit/dialogs.h"
#include "gui/kit/ui_primitives.h"
#include "gui/plan/panels.h"
#include "gui/shell/brindlemar_app.h"
#include "tests/gui/plan_page_fixtures.h"
#include "tests/gui/week_preview_fixtures.h"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

// Google Test finds this overload through the type of the argument and uses it when a comparison
// of QStrings fails, so the message shows both texts in quotes instead of a dump of their
// characters.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

using namespace bm;
using namespace bm::test;

namespace {

// ---- Dialog answers -----------------------------------------------------------------------------------------

QPushButton* ok_button(QDialog& dialog) { return dialog.findChild<QPushButton*>(QStringLiteral("Primary")); }

// Types `text` into a JSON or text dialog and presses OK; the code the dialog ends with.
int type_and_ok(QDialog& dialog, const QString& text)
{
    // The JSON dialogs name their editor "Mono" and the text dialogs "TextArea", so one helper
    // serves both by trying the names in turn.
    auto* editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Mono"));
    if (!editor)
        editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("TextArea"));
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns int. The null check that follows therefore has to guard the write
    // itself.
    EXPECT_NE(editor, nullptr);
    if (editor)
        editor->setPlainText(text);
    // The click runs the dialog's OK handler before it returns. If the handler refuses the text,
    // the dialog is not accepted and its result is still the initial 0, which is
    // QDialog::Rejected; the meal edit test relies on this to send several texts to one dialog.
    ok_button(dialog)->click();
    return dialog.result();
}

// Reads what the dialog was prefilled with, so it has to run before type_and_ok() overwrites the
// editor. Without either editor it returns an empty string.
QString editor_text(QDialog& dialog)
{
    auto* editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("Mono"));
    if (!editor)
        editor = dialog.findChild<QPlainTextEdit*>(QStringLiteral("TextArea"));
    return editor ? editor->toPlainText() : QString();
}

// Takes the rows of the first list widget in the dialog, top to bottom; a dialog without a list
// gives an empty result.
QStringList list_items(QDialog& dialog)
{
    QStringList out;
    if (auto* list = dialog.findChild<QListWidget*>())
        for (int i = 0; i < list->count(); ++i)
            out << list->item(i)->text();
    return out;
}

// ---- Widgets of the view ------------------------------------------------------------------------------------

std::vector<QWidget*> with_variant(const QWidget* root, const char* variant)
{
    // The search goes through all levels below `root` but leaves out `root` itself, and it lists a
    // parent before its children in the order they were added. The tests index into this result,
    // so index 2 of the day cards is Wednesday only as long as the view creates its cards from
    // Monday on. A widget without the property reads as an empty text and does not match.
    std::vector<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->property("variant").toString() == QLatin1String(variant))
            out.push_back(w);
    return out;
}

std::vector<QToolButton*> buttons_with_variant(const QWidget* root, const char* variant)
{
    // Keeps the order of with_variant(), so a toggle's index stays in step with the cards or meal
    // rows; widgets of another class with the same variant are dropped.
    std::vector<QToolButton*> out;
    for (QWidget* w : with_variant(root, variant))
        if (auto* b = qobject_cast<QToolButton*>(w))
            out.push_back(b);
    return out;
}

// The texts of a header's or a meal row's chips, in order.
QStringList chip_texts(const QWidget* row_owner, bool meal_chips)
{
    // Direct children only, because a search through all levels could pick up chips that belong to
    // a nested row. The "mealChip" property separates the two kinds, and a chip without it counts
    // as a header chip.
    QStringList out;
    for (Chip* chip : row_owner->findChildren<Chip*>(Qt::FindDirectChildrenOnly))
        if (chip->property("mealChip").toBool() == meal_chips)
            out << chip->text();
    return out;
}

// Holds one bound plan, the panel that shows it, and a queue of dialog answers. A test queues one
// answer for each dialog it expects, opens the plan, clicks, and then reads the document, the two
// signal spies and the rebuilt widgets.
class NutritionViewTest : public ::testing::Test {
protected:
    NutritionViewTest()
        : i18n(I18n::default_base_dir(), QStringLiteral("de"))
        , date_locale(QLocale(QLocale::German, QLocale::Germany), QStringLiteral("dd.MM.yy"))
    {
        install_app_style(qApp, QStringLiteral("light"));
        // Takes the place of running a dialog: the title is recorded first, then the answer at the
        // front of the queue works on the dialog and returns its code. The lambda captures `this`,
        // so the hook must be removed before the fixture goes.
        set_dialog_exec_hook([this](QDialog& dialog) {
            titles << dialog.windowTitle();
            // A dialog nobody queued an answer for fails the test and is rejected, instead of
            // waiting for input that never comes. Tests that expect no dialog at all rely on this.
            if (answers.empty()) {
                ADD_FAILURE() << "an unexpected dialog: " << dialog.windowTitle().toStdString();
                return int(QDialog::Rejected);
            }
            // The answer leaves the queue before it runs, so if it causes another dialog to open,
            // that one gets the next answer and not the same one again.
            auto answer = std::move(answers.front());
            answers.pop_front();
            return answer(dialog);
        });
    }
    // The order matters. The hook goes first because it points into this object, then the host
    // with the panel and view it owns, then the widgets still waiting for deferred deletion. Last,
    // project_json() gets an empty document, since it is not part of the fixture and would carry
    // this test's plan and dirty mark into the next one.
    ~NutritionViewTest() override
    {
        set_dialog_exec_hook({});
        host.reset();
        flush_deferred_deletes();
        project_json().rebind(QString(), Json::object());
    }

    // The preview panel over `plan`, shown, on its Nutrition tab with `week` selected.
    void open(Json plan, const WeekRef& week, I18n* with = nullptr)
    {
        // Calling open() a second time in one test is allowed: the model, the host with its panel,
        // and both spies are replaced, so the signal counts start again at zero.
        model = bind_plan(std::move(plan));
        host = std::make_unique<ToastHost>();
        auto* layout = new QVBoxLayout(host.get());
        panel = new PreviewPanel(model, with ? with : &i18n, host.get());
        layout->addWidget(panel);
        // The window counts as shown, so isVisible() and the layout behave as usual, but nothing
        // appears on the screen.
        host->setAttribute(Qt::WA_DontShowOnScreen);
        host->resize(720, 900);
        host->show();
        view = panel->nutrition_timeline();
        // Both spies must exist before set_week(), because drawing a week can itself emit
        // nutrition_changed when diet tags are migrated. Created later, they would miss that first
        // announcement.
        spy = std::make_unique<QSignalSpy>(view, &NutritionTimelineVertical::nutrition_changed);
        changed = std::make_unique<QSignalSpy>(panel, &PreviewPanel::changed);
        panel->set_week(week);
        // Widgets on a tab that is not current report isVisible() as false, so the checks on
        // collapsed and open bodies need this tab in front.
        panel->tabs()->setCurrentIndex(1);
        QCoreApplication::processEvents();
    }

    // The document is shared with the model, so edits made through the view can be read here at
    // once. References taken from it go stale when an array above them grows, so fetch them again
    // after an edit that adds entries.
    Json& doc() { return *model->raw; }
    // The first week of the first phase, which is the entry that plan_with_days() fills. It is a
    // position and not a search by date, so it does not follow the week the panel has selected.
    Json& week_entry() { return doc()["phases"][0]["nutrition"][0]; }
    // Asked for afresh on each use, because after an edit the view shows newly built widgets while
    // the old ones still wait for deletion. Lists taken before an edit must not be used after it.
    QWidget* content() const { return view->widget(); }
    std::vector<QWidget*> cards() const { return with_variant(content(), "nutritionDayCard"); }
    std::vector<QToolButton*> day_toggles() const { return buttons_with_variant(content(), "collapseHeader"); }
    std::vector<QToolButton*> meal_toggles() const { return buttons_with_variant(content(), "collapseMealHeader"); }
    // Day, meal and detail edits share the variant "metaEdit", so the tooltip tells them apart.
    // That makes this helper depend on the German texts of the fixture's i18n.
    std::vector<QToolButton*> day_edit_buttons() const
    {
        std::vector<QToolButton*> out;
        for (QToolButton* b : buttons_with_variant(content(), "metaEdit"))
            if (b->toolTip() == QStringLiteral("Tag bearbeiten"))
                out.push_back(b);
        return out;
    }
    // Counts from Monday = 0. A button belongs to the card two levels above it, with the header in
    // between, so another layer of widgets in the header would break the match. Returns null for a
    // day that offers no day edit, as one with shown meals in a filled week.
    QToolButton* day_edit_button(int weekday) const
    {
        for (QToolButton* b : day_edit_buttons())
            if (b->parentWidget() && b->parentWidget()->parentWidget() == cards().at(std::size_t(weekday)))
                return b;
        return nullptr;
    }
    // Returns the first label lying directly in the content; labels inside the cards are deeper
    // and do not count. An empty string means that the line is absent.
    QString no_nutrition_line() const
    {
        for (QLabel* l : content()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
            return l->text();
        return {};
    }
    // Replaces the days of the fixture's full week (2025-03-10 .. 16) and drops its description.
    static Json plan_with_days(Json days, bool description = false)
    {
        Json plan = week_preview_plan();
        Json& nw = plan["phases"][0]["nutrition"][0];
        nw["days"] = std::move(days);
        // A description alone is enough for the view to treat the week as planned, with closed
        // days and no empty line. It is dropped by default so that the meals alone decide.
        if (!description)
            nw.erase("description");
        return plan;
    }
    // The text is captured by value because the answer runs later, when a click opens the dialog.
    void accept_edit(const QString& text)
    {
        answers.push_back([text](QDialog& d) { return type_and_ok(d, text); });
    }

    I18n i18n;
    ScopedSystemDateLocale date_locale;
    // Shared with the panel and the view; MainWindow tests bind a plan of their own and leave this
    // one unset.
    std::shared_ptr<PlanModel> model;
    // Parent of the panel and so owner of the view as well; `panel` and `view` below are plain
    // pointers that dangle once it is reset.
    std::unique_ptr<ToastHost> host;
    PreviewPanel* panel = nullptr;
    NutritionTimelineVertical* view = nullptr;
    // Counts the view's own announcements, whether they come from an edit or from a migration
    // while drawing. The spy below counts what the panel passes on.
    std::unique_ptr<QSignalSpy> spy;
    std::unique_ptr<QSignalSpy> changed;
    // Answered first in, first out. An answer may click several times in its dialog, but the code
    // it returns is what the caller of the dialog sees.
    std::deque<std::function<int(QDialog&)>> answers;
    // Grows over the whole test and includes unexpected dialogs, so tests look at back() for the
    // latest one.
    QStringList titles;
};

// ---- Rules --------------------------------------------------------------------------------------------------

TEST(NutritionViewRules, TheViewsOwnDietTagRuleAndItsLook)
{
    // The stored value is Json and not text, since the rule must also cope with numbers and null.
    // `canonical` is empty where no tag is recognised.
    struct Row {
        Json stored;
        const char* canonical;
        const char* emoji; // nullptr: none
    };
    // Two rules of different strictness are compared here. The canonical form ignores case,
    // spaces, "-", "/" and a final ".", so "fl ei/sch" becomes "meat". The look ignores only case
    // and outer spaces in these rows, so the same text has no emoji until it has been migrated. An
    // exclamation mark is not ignored, which leaves "vegan!" unknown to both.
    const Row rows[] = {
        { "Fleisch", "meat", "\U0001F969" },
        { " MEAT ", "meat", "\U0001F969" },
        { "Fisch", "fish", "\U0001F41F" },
        { "ve-gan", "vegan", nullptr }, // canonical, but the look takes the stored word
        { "vegan", "vegan", "\U0001F331" },
        { "vegan!", "", nullptr },
        { "Veg.", "vegetarian", nullptr },
        { "vegetarisch", "vegetarian", "\U0001F95A" },
        { "veggie", "vegetarian", nullptr }, // a third form: canonical only
        { "fl ei/sch", "meat", nullptr },
        { 3, "", nullptr },
        { Json(), "", nullptr },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.stored.dump());
        EXPECT_EQ(canonical_diet_tag(&row.stored), QString::fromUtf8(row.canonical));
        const DietTagInfo* look = diet_tag_look(&row.stored);
        // A missing look and an expected nullptr both turn into an empty text, so one comparison
        // covers rows with and without an emoji.
        EXPECT_EQ(look ? QString::fromUtf8(look->emoji) : QString(), QString::fromUtf8(row.emoji ? row.emoji : ""));
    }
}

TEST(NutritionViewRules, MigrationCanonicalisesFoldsTheLegacyListAndReportsAChange)
{
    struct Row {
        const char* before;
        const char* after;
        bool changed;
    };
    // An existing diet_tag wins over the old list, and the first entry of a list gives the tag:
    // ["Vegetarisch", "fish"] becomes "vegetarian". The list key is removed even when it yields
    // nothing, and that alone counts as a change. An unknown diet_tag stays as it is and reports
    // no change, so drawing it again does not announce anything.
    const Row rows[] = {
        { R"({"diet_tag": "Fleisch"})", R"({"diet_tag": "meat"})", true },
        { R"({"diet_tag": "meat"})", R"({"diet_tag": "meat"})", false },
        { R"({"diet_tag": "vegan!"})", R"({"diet_tag": "vegan!"})", false },
        { R"({"diet_tags": ["Vegetarisch", "fish"]})", R"({"diet_tag": "vegetarian"})", true },
        { R"({"diet_tags": "Fisch"})", R"({"diet_tag": "fish"})", true },
        { R"({"diet_tag": "meat", "diet_tags": ["fish"]})", R"({"diet_tag": "meat"})", true },
        { R"({"diet_tags": ["unbekannt"]})", R"({})", true },
        { R"({"diet_tags": []})", R"({})", true },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.before);
        Json meal = Json::parse(row.before);
        EXPECT_EQ(migrate_meal_diet_tag(meal), row.changed);
        EXPECT_EQ(meal, Json::parse(row.after));
    }
}

TEST(NutritionViewRules, ValuesAreRoundedHalvesToEvenAndAnObjectMacrosDecidesAlone)
{
    const Json values = Json::parse(R"([2.5, 3.5, 0.4, -0.5, "7.5", "x", true, null, 1e300])");
    // Pairs with `values` by index. Halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives
    // 4, and a text is read as a number first, so "7.5" gives 8. Other kinds of value give 0, as
    // does 1e300, which does not fit into a long long.
    const long long expected[] = { 2, 4, 0, 0, 8, 0, 0, 0, 0 };
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(nutrition_whole_value(&values[i]), expected[i]) << values[i].dump();

    // Once "macros" is an object, protein, carbs and fat are taken from it alone: fat_g 9 beside
    // it is ignored, while kcal still comes from the meal.
    const MealMacros m = meal_macros(Json::parse(R"({"kcal": 2.5, "fat_g": 9, "macros": {"protein_g": 10.5, "carbs_g": 3}})"));
    EXPECT_EQ(m.kcal, 2);
    EXPECT_EQ(m.protein, 10);
    EXPECT_EQ(m.carbs, 3);
    EXPECT_EQ(m.fat, 0) << "missing in the object macros";
    // A "macros" that is a text is no object, so the meal's own fat_g counts again.
    EXPECT_EQ(meal_macros(Json::parse(R"({"fat_g": 9, "macros": "none"})")).fat, 9);

    // Values are rounded before they are judged, so 0.4 kcal is nothing and 1.5 g of fat, rounded
    // to 2, is enough. Blank names and lists with only blank ingredients do not make a meal
    // either.
    EXPECT_FALSE(meal_is_meaningful(Json::parse(R"({"kcal": 0.4})")));
    EXPECT_FALSE(meal_is_meaningful(Json::parse(R"({"name": "  ", "protein_g": 0.5})"))) << "0.5 rounds to 0";
    EXPECT_TRUE(meal_is_meaningful(Json::parse(R"({"fat_g": 1.5})")));
    EXPECT_TRUE(meal_is_meaningful(Json::parse(R"({"zutaten": ["Apfel"]})")));
    EXPECT_FALSE(meal_is_meaningful(Json::parse(R"({"zutaten": ["  ", ""]})")));
}

TEST(NutritionViewRules, IngredientItemsAsText)
{
    struct Row {
        const char* item;
        const char* text;
    };
    // A name, an amount and a unit are joined with spaces, and missing parts leave no gap. An
    // object with none of the known keys is shown as compact JSON in its stored key order, "menge"
    // before "art", so its content is not lost from view.
    const Row rows[] = {
        { R"({"name": "Hafer", "amount": 60, "unit": "g"})", "Hafer 60 g" },
        { R"({"item": "Milch", "amount": 0.2})", "Milch 0.2" },
        { R"({"amount": 2, "unit": "Stk"})", "2 Stk" },
        { R"({"ingredient": "Ei", "qty": "2"})", "Ei 2" },
        { R"({"qty": 3})", "3" },
        { R"({"title": "Salz"})", "Salz" },
        { R"({"menge": 1, "art": "bio"})", R"({"menge":1,"art":"bio"})" },
        { R"("  Zimt ")", "Zimt" },
        { "12", "12" },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ingredient_item_text(Json::parse(row.item)), QString::fromUtf8(row.text)) << row.item;

    // The first non-empty candidate decides; recipe and prep objects come last.
    EXPECT_EQ(meal_ingredient_texts(Json::parse(R"({"ingredients": [], "zutaten": "  Reis, Bohnen "})")),
        QStringList { QStringLiteral("Reis, Bohnen") });
    // Inside a prep object the blank entry is skipped and an object becomes its text, so three
    // entries give two.
    EXPECT_EQ(meal_ingredient_texts(Json::parse(R"({"prep": {"ingredients": ["a", "", {"name": "b"}]}})")),
        (QStringList { QStringLiteral("a"), QStringLiteral("b") }));
}

TEST(NutritionViewRules, WriteBacksGoToTheFirstKeyPresentOrTheFirstHoldingAText)
{
    const QStringList items { QStringLiteral("Hafer 60 g") };
    struct Row {
        const char* before;
        const char* after;
    };
    // For ingredients the presence of a key decides, not its value: a null "ingredients" is filled
    // and the "zutaten" beside it is left alone. A recipe object without ingredients is passed
    // over in favour of the prep object that has them. If no place exists, "ingredients" is added
    // to the meal, and a recipe that is plain text stays untouched.
    const Row ingredient_rows[] = {
        { R"({"zutaten": ["x"], "items": ["y"]})", R"({"zutaten": ["Hafer 60 g"], "items": ["y"]})" },
        { R"({"ingredients": null, "zutaten": ["x"]})", R"({"ingredients": ["Hafer 60 g"], "zutaten": ["x"]})" },
        { R"({"recipe": {"steps": 1}, "prep": {"ingredients": "x"}})",
            R"({"recipe": {"steps": 1}, "prep": {"ingredients": ["Hafer 60 g"]}})" },
        { R"({"recipe": "Text"})", R"({"recipe": "Text", "ingredients": ["Hafer 60 g"]})" },
    };
    for (const Row& row : ingredient_rows) {
        Json meal = Json::parse(row.before);
        write_meal_ingredients(meal, items);
        EXPECT_EQ(meal, Json::parse(row.after)) << row.before;
    }
    // For the preparation a key counts only if it holds a text, and an empty text is enough: in
    // the second row "steps" is a list, so "text" is filled before "method" is reached. Where
    // nothing fits, the text goes to prep.instructions, which turns a prep that was plain text
    // into an object.
    const Row prep_rows[] = {
        { R"({"description": "alt"})", R"({"description": "neu"})" },
        { R"({"prep": {"steps": ["a"], "text": ""}, "method": "m"})", R"({"prep": {"steps": ["a"], "text": "neu"}, "method": "m"})" },
        { R"({"prep": "kochen", "method": 3})", R"({"prep": {"instructions": "neu"}, "method": 3})" },
        { R"({})", R"({"prep": {"instructions": "neu"}})" },
    };
    for (const Row& row : prep_rows) {
        Json meal = Json::parse(row.before);
        // Outer spaces and the line break are trimmed before writing, which is why the rows expect
        // plain "neu".
        write_meal_prep_text(meal, QStringLiteral("  neu \n"));
        EXPECT_EQ(meal, Json::parse(row.after)) << row.before;
    }
}

// ---- What the week shows ------------------------------------------------------------------------------------

TEST_F(NutritionViewTest, AWeekWithoutNutritionShowsTheEmptyLineAboveSevenOpenEditableDays)
{
    // The week of 17 to 23 March has no nutrition entry in the fixture plan, so the seven days
    // come from the selected week and not from stored data.
    open(week_preview_plan(), preview_week_four_trainings());
    EXPECT_EQ(no_nutrition_line(), QStringLiteral("Kein Ernährungsplan für diese Woche."));
    ASSERT_EQ(cards().size(), 7u);
    EXPECT_EQ(day_edit_buttons().size(), 7u);
    const auto toggles = day_toggles();
    ASSERT_EQ(toggles.size(), 7u);
    for (int k = 0; k < 7; ++k) {
        QWidget* card = cards()[std::size_t(k)];
        EXPECT_EQ(card->property("kind").toString(), QStringLiteral("nutritionDay"));
        EXPECT_TRUE(toggles[std::size_t(k)]->isChecked());
        QWidget* body = with_variant(card, "collapseBody").at(0);
        EXPECT_TRUE(body->isVisible());
        ASSERT_EQ(body->findChildren<QLabel*>().size(), 1);
        EXPECT_EQ(body->findChildren<QLabel*>().at(0)->text(), QStringLiteral("\u2014"));
    }
    const QString monday = QStringLiteral("\u2304 Mo ") + format_date_local_no_year(QDate(2025, 3, 17));
    EXPECT_EQ(toggles[0]->text(), monday);
    EXPECT_EQ(toggles[0]->property("typo").toString(), QString(TYPO_LABEL));
    // Drawing without anything to migrate must stay silent, otherwise just looking at a week would
    // mark the project as changed.
    EXPECT_EQ(spy->count(), 0);

    // Only empty meals and no description: the same.
    open(plan_with_days(Json::parse(R"([{"day": "2025-03-10", "meals": [{"type": "lunch", "name": " ", "kcal": 0}]}])")),
        preview_week_with_nutrition());
    // A lunch with a blank name and 0 kcal is not meaningful, so the entry exists but the week
    // still counts as empty and no meal row is drawn.
    EXPECT_EQ(no_nutrition_line(), QStringLiteral("Kein Ernährungsplan für diese Woche."));
    EXPECT_EQ(day_edit_buttons().size(), 7u);
    EXPECT_TRUE(meal_toggles().empty());
}

TEST_F(NutritionViewTest, ADescriptionOnlyWeekShowsSevenClosedEditableDays)
{
    open(plan_with_days(Json::array(), true), preview_week_with_nutrition());
    EXPECT_TRUE(content()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly).isEmpty()) << "no empty line";
    EXPECT_EQ(day_edit_buttons().size(), 7u);
    for (QToolButton* toggle : day_toggles()) {
        EXPECT_FALSE(toggle->isChecked());
        EXPECT_TRUE(toggle->text().startsWith(QStringLiteral("\u203A ")));
    }
    // Opening a day shows its body.
    QToolButton* monday = day_toggles()[0];
    // Fetched before the click and used after it: opening a day changes the existing widgets and
    // does not rebuild the view.
    QWidget* body = with_variant(cards()[0], "collapseBody").at(0);
    EXPECT_FALSE(body->isVisible());
    monday->click();
    EXPECT_TRUE(body->isVisible());
    EXPECT_TRUE(monday->text().startsWith(QStringLiteral("\u2304 ")));
}

TEST_F(NutritionViewTest, ZutatenOnlyMealsShowInEmptyModeWithChipsInOpenEditableDays)
{
    open(plan_with_days(Json::parse(R"([{"day": "2025-03-12", "meals": [{"type": "snack", "zutaten": ["Apfel", "Nüsse"]}]}])")),
        preview_week_with_nutrition());
    // Ingredients are enough to show a meal, but this week still counts as one without a plan: the
    // line stays, the days stay open, and Wednesday keeps its day edit although it has a meal.
    EXPECT_EQ(no_nutrition_line(), QStringLiteral("Kein Ernährungsplan für diese Woche."));
    ASSERT_EQ(meal_toggles().size(), 1u);
    EXPECT_EQ(meal_toggles()[0]->text(), QStringLiteral("\u203A Snack: (ohne Name)"));
    QWidget* wednesday = cards()[2];
    EXPECT_EQ(day_toggles()[2]->isChecked(), true);
    EXPECT_NE(day_edit_button(2), nullptr);
    QWidget* header = with_variant(wednesday, "nutritionDayHeader").at(0);
    // A day with a shown meal has all four total chips, even when the meal has no values.
    EXPECT_EQ(chip_texts(header, false),
        (QStringList { QStringLiteral("0 kcal"), QStringLiteral("P 0g"), QStringLiteral("KH 0g"), QStringLiteral("F 0g") }));
    // The meal's details: the ingredients block with its fixed German title.
    meal_toggles()[0]->click();
    QWidget* block = with_variant(wednesday, "nutritionDetailBlock").at(0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(with_variant(block, "nutritionDetailTitle").at(0)->property("typo").toString(), QString(TYPO_MUTED));
    QStringList texts;
    for (QLabel* l : block->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_EQ(texts, (QStringList { QStringLiteral("Zutaten"), QStringLiteral("Apfel, Nüsse") }));
}

TEST_F(NutritionViewTest, AFullWeekShowsMealsChipsTotalsPrefixesNotesAndDetails)
{
    // The odd entries each test one rule. Tuesday's meals are an object of lists, read in key
    // order with non-objects and non-lists skipped. Two entries fall on 13 March once the time is
    // cut off. A day without a valid date and an entry that is no object are left out.
    open(plan_with_days(Json::parse(R"([
        {"day": "2025-03-10", "notes": ["Viel trinken", " ", "Früh essen"], "meals": [
            {"type": "breakfast", "name": "Haferbrei", "kcal": 450, "fat_g": 9,
             "macros": {"protein_g": 15.5, "carbs_g": 70}, "diet_tags": ["Vegetarisch"],
             "ingredients": [{"name": "Hafer", "amount": 60, "unit": "g"}, "Milch"], "description": "Aufkochen."},
            {"type": "Lunch", "name": "Steak", "diet_tag": "Fleisch", "kcal": 2.5},
            {"type": "dinner", "name": "Lachs", "diet_tag": "fish", "kcal": 700, "protein_g": 40},
            {"type": "snack", "kcal": 0.4}
        ]},
        {"day": "2025-03-11", "meals": {"lunch": [{"type": "lunch", "name": "Erst"}],
                                        "dinner": [{"type": "dinner", "name": "Dann"}, "kein Objekt"],
                                        "x": "keine Liste"}},
        {"day": "2025-03-12", "meals": [{"type": "brunch", "name": "Tofu", "diet_tag": "ve-gan"},
                                        {"type": "", "name": "Bowl", "diet_tag": "vegan!"}]},
        {"day": "2025-03-13", "meals": [{"name": "Früher"}]},
        {"day": "2025-03-13T08:00:00", "meals": [{"type": "second breakfast", "name": "Später"}]},
        {"day": "kein Datum", "meals": [{"name": "Verloren"}]},
        "kein Tag"
    ])")),
        preview_week_with_nutrition());

    EXPECT_EQ(spy->count(), 1) << "the diet tags were migrated while drawing, announced once";
    // Read from the document and not from the widgets, because the migration has to reach the
    // stored plan. Three meals changed, yet they led to one signal.
    const Json& days = week_entry()["days"];
    EXPECT_EQ(days[0]["meals"][0]["diet_tag"], "vegetarian");
    EXPECT_FALSE(days[0]["meals"][0].contains("diet_tags"));
    EXPECT_EQ(days[0]["meals"][1]["diet_tag"], "meat");
    EXPECT_EQ(days[2]["meals"][0]["diet_tag"], "vegan");
    EXPECT_EQ(days[2]["meals"][1]["diet_tag"], "vegan!") << "the store's save rule may differ; the view leaves it";

    QStringList meals;
    for (QToolButton* b : meal_toggles())
        meals << b->text();
    // Tofu has its emoji although "ve-gan" as stored has no look, which shows that the tags are
    // migrated before the rows are drawn. "vegan!" is not migrated, so Bowl has none, and its
    // empty type becomes the general "Mahlzeit".
    EXPECT_EQ(meals,
        (QStringList { QStringLiteral("\u203A \U0001F95A Frühstück: Haferbrei"),
            QStringLiteral("\u203A \U0001F969 Mittagessen: Steak"), QStringLiteral("\u203A \U0001F41F Abendessen: Lachs"),
            QStringLiteral("\u203A Mittagessen: Erst"), QStringLiteral("\u203A Abendessen: Dann"),
            QStringLiteral("\u203A \U0001F331 brunch: Tofu"), QStringLiteral("\u203A Mahlzeit: Bowl"),
            QStringLiteral("\u203A 2. Frühstück: Später") }))
        << "0.4 kcal alone is no meal; the later of two equal dates wins; an unknown type shows as stored";
    EXPECT_EQ(meal_toggles()[0]->toolTip(), QStringLiteral("Vegetarisch"));

    // Monday: the prefix, the totals of the rounded values and the meal chips.
    EXPECT_EQ(day_toggles()[0]->text(),
        QStringLiteral("\u2304 \U0001F969\U0001F41F Mo ") + format_date_local_no_year(QDate(2025, 3, 10)));
    QWidget* monday_header = with_variant(cards()[0], "nutritionDayHeader").at(0);
    // Each meal is rounded before adding. Summed first, 450 + 2.5 + 700 + 0.4 would be 1152.9 and
    // show as 1153, which would not match the values on the meal chips.
    EXPECT_EQ(chip_texts(monday_header, false),
        (QStringList { QStringLiteral("1152 kcal"), QStringLiteral("P 56g"), QStringLiteral("KH 70g"),
            QStringLiteral("F 0g") }))
        << "450 + 2 + 700; 15.5 rounds to 16; the breakfast's fat comes from its macros";
    EXPECT_EQ(day_edit_button(0), nullptr) << "a day with meals has no day edit";
    for (Chip* chip : monday_header->findChildren<Chip*>()) {
        EXPECT_TRUE(chip->property("macroChip").toBool());
        EXPECT_EQ(chip->property("typo").toString(), QString(TYPO_SMALL));
    }
    // A toggle's parent is its meal row, which also holds the chips and the collapsible body. The
    // other meal checks find their widgets the same way.
    QWidget* breakfast_row = meal_toggles()[0]->parentWidget();
    EXPECT_EQ(chip_texts(breakfast_row, true),
        (QStringList { QStringLiteral("450 kcal"), QStringLiteral("P 16g"), QStringLiteral("KH 70g"), QStringLiteral("F 0g") }));

    // The notes below the header, selectable.
    QLabel* notes = nullptr;
    // The card's title and chips lie inside the header, so the notes are the label directly in the
    // card; with several the loop would keep the last.
    for (QLabel* l : cards()[0]->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        notes = l;
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->text(), QStringLiteral("Viel trinken\nFrüh essen"));
    // Plain text keeps characters such as "<" in a note from being read as markup.
    EXPECT_EQ(notes->textFormat(), Qt::PlainText);
    EXPECT_TRUE(notes->textInteractionFlags() & Qt::TextSelectableByMouse);

    // The breakfast's details: ingredients as text, then the preparation from `description`.
    QWidget* details = with_variant(breakfast_row, "collapseMealBody").at(0);
    EXPECT_FALSE(details->isVisible());
    meal_toggles()[0]->click();
    EXPECT_TRUE(details->isVisible());
    QStringList texts;
    for (QLabel* l : details->findChildren<QLabel*>())
        texts << l->text();
    EXPECT_EQ(texts,
        (QStringList { QStringLiteral("Zutaten"), QStringLiteral("Hafer 60 g, Milch"), QStringLiteral("Zubereitung"),
            QStringLiteral("Aufkochen.") }));
    // A meal without details shows the dash.
    meal_toggles()[1]->click();
    QWidget* steak_details = with_variant(meal_toggles()[1]->parentWidget(), "collapseMealBody").at(0);
    EXPECT_EQ(steak_details->findChildren<QLabel*>().at(0)->text(), QStringLiteral("\u2014"));

    // Shown again: nothing left to migrate, nothing announced.
    panel->set_week(preview_week_with_nutrition());
    // The first drawing stored the canonical tags in the document, so a second one finds nothing
    // to change. If it announced again, each visit to the week would count as an edit.
    EXPECT_EQ(spy->count(), 1);
}

TEST_F(NutritionViewTest, ACutWeekShowsMondayToSundayAndAMondayEditLandsInTheFullWeekEntry)
{
    // The cut week Thursday 6 .. Sunday 9 March; its entry is stored under the full week's dates.
    Json plan = week_preview_plan();
    // Stored under Monday 3 to Sunday 9 March, while the selected week begins on Thursday the 6th.
    // The view has to look up the entry by the full calendar week.
    plan["phases"][0]["nutrition"].push_back(Json::parse(R"({"start_date": "2025-03-03", "end_date": "2025-03-09",
        "days": [{"day": "2025-03-07", "meals": [{"type": "lunch", "name": "Linsen", "kcal": 600}]}]})"));
    open(std::move(plan), preview_week_thu_sun());
    ASSERT_EQ(cards().size(), 7u);
    EXPECT_TRUE(day_toggles()[0]->text().endsWith(format_date_local_no_year(QDate(2025, 3, 3))));
    EXPECT_TRUE(day_toggles()[6]->text().endsWith(format_date_local_no_year(QDate(2025, 3, 9))));
    ASSERT_EQ(meal_toggles().size(), 1u);
    EXPECT_EQ(meal_toggles()[0]->text(), QStringLiteral("\u203A Mittagessen: Linsen"));

    answers.push_back([](QDialog& d) {
        // Monday has no stored day, so the dialog starts with a new one that has the card's date
        // and no meals.
        EXPECT_EQ(Json::parse(editor_text(d).toStdString()), Json::parse(R"({"day": "2025-03-03", "meals": []})"));
        return type_and_ok(d, QStringLiteral(R"({"meals": [{"type": "breakfast", "name": "Müsli", "kcal": 380}]})"));
    });
    // Set to null when the button is destroyed, which lets the end of the test check when that
    // happens.
    QPointer<QToolButton> button = day_edit_button(0);
    ASSERT_TRUE(button);
    button->click();
    EXPECT_EQ(titles, QStringList { QStringLiteral("Tag bearbeiten: ") + format_date_local_no_year(QDate(2025, 3, 3)) });
    EXPECT_EQ(doc()["phases"][0]["nutrition"].size(), 2u) << "no entry under the cut week's dates";
    // The new day is appended after Friday and not sorted in by date. Its text had no "day", so
    // the view added the card's date at the end of the object.
    EXPECT_EQ(doc()["phases"][0]["nutrition"][1]["days"],
        Json::parse(R"([{"day": "2025-03-07", "meals": [{"type": "lunch", "name": "Linsen", "kcal": 600}]},
                        {"meals": [{"type": "breakfast", "name": "Müsli", "kcal": 380}], "day": "2025-03-03"}])"));
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(changed->count(), 1);
    EXPECT_TRUE(project_json().is_dirty());
    // Compares the document pointers and not the contents: the store must hold the very document
    // the view edits, or a save would write something else.
    EXPECT_EQ(project_json().as_dict(), model->raw);
    EXPECT_EQ(meal_toggles().size(), 2u) << "the view was built again before the click returned";
    // The rebuild runs inside this button's own click, so deleting it at once would pull the
    // sender away while its signal is still being handled.
    EXPECT_TRUE(button) << "the old widgets go at the next turn of the event loop";
    flush_deferred_deletes();
    EXPECT_FALSE(button);
}

TEST_F(NutritionViewTest, ACancelledDayEditLeavesThePlanByteIdenticalAndAnAcceptedOneAddsTheWeek)
{
    open(week_preview_plan(), preview_week_four_trainings());
    // Compared as text, so a change in key order or an empty entry added along the way would show
    // too.
    const std::string before = dump_pretty(doc());
    answers.push_back([](QDialog&) { return int(QDialog::Rejected); });
    day_edit_button(2)->click();
    EXPECT_EQ(dump_pretty(doc()), before);
    EXPECT_EQ(spy->count(), 0);
    EXPECT_FALSE(project_json().is_dirty());

    // OK adds the week under the week's dates, and the day.
    accept_edit(QStringLiteral(R"({"day": "1999-01-01", "notes": "Ruhetag"})"));
    day_edit_button(2)->click();
    // The new entry lands in the second phase, the one that holds this week, and takes the dates
    // of the whole week rather than of the edited day.
    EXPECT_EQ(doc()["phases"][1]["nutrition"],
        Json::parse(R"([{"start_date": "2025-03-17", "end_date": "2025-03-23",
            "days": [{"day": "2025-03-19", "notes": "Ruhetag", "meals": []}]}])"));
    EXPECT_EQ(spy->count(), 1);
    EXPECT_TRUE(project_json().is_dirty());
    ASSERT_EQ(cards().size(), 7u);
    QStringList labels;
    // Notes may be a single text as well as a list, and they show even on a day without meals.
    for (QLabel* l : cards()[2]->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        labels << l->text();
    EXPECT_EQ(labels, QStringList { QStringLiteral("Ruhetag") });
}

TEST_F(NutritionViewTest, TheMealEditRefillsTheSameObjectAndAnEmptyTextLeavesAnEmptyMeal)
{
    open(plan_with_days(Json::parse(R"([{"day": "2025-03-10", "meals": [
        {"type": "lunch", "name": "Linsen", "kcal": 600}, {"type": "dinner", "name": "Suppe", "kcal": 300}]}])")),
        preview_week_with_nutrition());
    // The address is kept to prove that an edit refills the existing object. No entries are added
    // to the arrays in this test, so it stays valid throughout.
    const Json* second = &week_entry()["days"][0]["meals"][1];

    // Invalid text keeps the dialog open with its error line; a corrected one is taken.
    answers.push_back([](QDialog& d) {
        EXPECT_EQ(Json::parse(editor_text(d).toStdString()),
            Json::parse(R"({"type": "dinner", "name": "Suppe", "kcal": 300})"));
        // [1, 2] is valid JSON but no object, so OK is refused and the result stays Rejected. The
        // same dialog then takes the next text.
        EXPECT_EQ(type_and_ok(d, QStringLiteral("[1, 2]")), int(QDialog::Rejected));
        bool error_shown = false;
        for (QLabel* l : d.findChildren<QLabel*>())
            error_shown = error_shown || (!l->isHidden() && l->text() == QStringLiteral("Bitte ein JSON-Objekt (Dictionary) eingeben."));
        EXPECT_TRUE(error_shown);
        EXPECT_EQ(type_and_ok(d, QStringLiteral("{nicht json")), int(QDialog::Rejected));
        return type_and_ok(d, QStringLiteral(R"({"name": "Eintopf", "diet_tags": "Fleisch", "kcal": 510})"));
    });
    // The first tool button in a meal row is the toggle and the second is the edit button. Adding
    // a button between them would break all the meal edits in these tests.
    meal_toggles()[1]->parentWidget()->findChildren<QToolButton*>().at(1)->click();
    EXPECT_EQ(titles.back(), QStringLiteral("Mahlzeit bearbeiten: Abendessen: Suppe"));
    EXPECT_EQ(&week_entry()["days"][0]["meals"][1], second);
    // The new text replaces the whole content and is not merged: "type" was left out of it and is
    // gone, so the row falls back to "Mahlzeit".
    EXPECT_EQ(week_entry()["days"][0]["meals"][1], Json::parse(R"({"name": "Eintopf", "kcal": 510, "diet_tag": "meat"})"))
        << "refilled, then the diet tag migrated";
    // The edit and the migration of its diet tag are announced together as one change.
    EXPECT_EQ(spy->count(), 1);
    EXPECT_EQ(meal_toggles()[1]->text(), QStringLiteral("\u203A \U0001F969 Mahlzeit: Eintopf"));

    // An empty text: the object stays, empty, and is no longer shown.
    accept_edit(QString());
    meal_toggles()[1]->parentWidget()->findChildren<QToolButton*>().at(1)->click();
    // Keeping an empty object leaves the positions of the other meals as they were; the row
    // disappears because an empty meal is not meaningful.
    EXPECT_EQ(week_entry()["days"][0]["meals"][1], Json::object());
    EXPECT_EQ(meal_toggles().size(), 1u);
    EXPECT_EQ(spy->count(), 2);
    EXPECT_EQ(changed->count(), 2);
}

TEST_F(NutritionViewTest, IngredientAndPreparationEditsWriteBackWhereTheTextsStand)
{
    open(plan_with_days(Json::parse(R"([{"day": "2025-03-14", "meals": [
        {"type": "breakfast", "name": "Porridge", "kcal": 400,
         "ingredients": [{"name": "Hafer", "amount": 60, "unit": "g"}, {"name": "Milch", "qty": "200 ml"}],
         "description": "Alles aufkochen."}]}])")),
        preview_week_with_nutrition());
    meal_toggles()[0]->click();
    // The ingredients block comes first, the preparation second. These pointers belong to the
    // current build of the view and are good for one edit.
    const auto blocks = with_variant(content(), "nutritionDetailBlock");
    ASSERT_EQ(blocks.size(), 2u);

    answers.push_back([](QDialog& d) {
        EXPECT_EQ(list_items(d), (QStringList { QStringLiteral("Hafer 60 g"), QStringLiteral("Milch 200 ml") }));
        // Nothing is changed in the list, yet OK still writes it back, which is how the ingredient
        // objects turn into texts.
        ok_button(d)->click();
        return d.result();
    });
    blocks[0]->findChild<QToolButton*>()->click();
    EXPECT_EQ(titles.back(), QStringLiteral("Zutaten bearbeiten: Frühstück: Porridge"));
    EXPECT_EQ(week_entry()["days"][0]["meals"][0]["ingredients"], Json::parse(R"(["Hafer 60 g", "Milch 200 ml"])"))
        << "the objects became plain texts";
    EXPECT_EQ(spy->count(), 1);

    // The accepted edit rebuilt the view, so the toggle and the blocks are looked up again instead
    // of reusing `blocks`.
    meal_toggles()[0]->click();
    answers.push_back([](QDialog& d) {
        EXPECT_EQ(editor_text(d), QStringLiteral("Alles aufkochen."));
        return type_and_ok(d, QStringLiteral("  Aufkochen, 5 min ziehen lassen.  "));
    });
    with_variant(content(), "nutritionDetailBlock").at(1)->findChild<QToolButton*>()->click();
    EXPECT_EQ(titles.back(), QStringLiteral("Zubereitung bearbeiten: Frühstück: Porridge"));
    const Json& meal = week_entry()["days"][0]["meals"][0];
    // The text came from "description" and goes back there, trimmed. A new "prep" beside it would
    // leave two preparations in the meal.
    EXPECT_EQ(meal["description"], "Aufkochen, 5 min ziehen lassen.");
    EXPECT_FALSE(meal.contains("prep"));
    EXPECT_EQ(spy->count(), 2);
    EXPECT_TRUE(project_json().is_dirty());
    EXPECT_EQ(project_json().as_dict(), model->raw);
}

TEST_F(NutritionViewTest, AnEditFindsItsMealAgainAfterTheDialogsEventLoopChangedThePlan)
{
    open(plan_with_days(Json::parse(R"([{"day": "2025-03-10", "meals": [{"type": "lunch", "name": "Linsen"}]}])")),
        preview_week_with_nutrition());
    answers.push_back([this](QDialog& d) {
        // What a queued result may do meanwhile: the arrays around the meal grow and move in memory.
        Json& days = week_entry()["days"];
        // Enough additions to make the array allocate anew, so a pointer to the meal taken before
        // the dialog would no longer be valid.
        for (int i = 0; i < 64; ++i)
            days[0]["meals"].push_back(Json { { "type", "snack" } });
        // This moves the week entry itself, and with it what `days` refers to, so `days` is not
        // used after this loop.
        for (int i = 0; i < 64; ++i)
            doc()["phases"][0]["nutrition"].push_back(Json::object());
        return type_and_ok(d, QStringLiteral(R"({"type": "lunch", "name": "Linsen mit Reis"})"));
    });
    meal_toggles()[0]->parentWidget()->findChildren<QToolButton*>().at(1)->click();
    // The new meals were added behind the edited one, so it is still at index 0 and must be the
    // one that took the text.
    EXPECT_EQ(week_entry()["days"][0]["meals"][0]["name"], "Linsen mit Reis");
    EXPECT_EQ(spy->count(), 1);
}

TEST_F(NutritionViewTest, TheEditIconIsRenderedOnceForEveryButtonAndEveryRebuild)
{
    open(plan_with_days(Json::parse(R"([{"day": "2025-03-10", "meals": [{"name": "A", "ingredients": ["x"]},
        {"name": "B", "description": "y"}]}])")),
        preview_week_with_nutrition());
    const auto buttons = buttons_with_variant(content(), "metaEdit");
    // No meal has been opened, so this also shows that the detail blocks and their buttons exist
    // while the bodies are still closed.
    EXPECT_EQ(buttons.size(), 6u + 2u + 2u) << "six day edits, two meal edits, two detail edits";
    for (QToolButton* b : buttons) {
        EXPECT_EQ(b->size(), QSize(26, 22));
        EXPECT_EQ(b->iconSize(), QSize(16, 16));
        EXPECT_FALSE(b->icon().isNull());
        EXPECT_TRUE(b->autoRaise());
    }
    panel->set_week(preview_week_with_nutrition());
    // Ten buttons and two drawings share one rendered pixmap.
    EXPECT_EQ(view->icon_renders(), 1);
    EXPECT_EQ(view->edit_icon_pixmap().devicePixelRatio(), primary_screen_dpr());
}

TEST_F(NutritionViewTest, WithoutI18nTheTextsAreTheirFallbacks)
{
    // open() is not used here: the view gets neither a panel nor an i18n, so its fallbacks and its
    // own rebuild come into play.
    model = bind_plan(week_preview_plan());
    NutritionTimelineVertical alone(model);
    alone.set_week(preview_week_four_trainings());
    QStringList direct;
    for (QLabel* l : alone.widget()->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        direct << l->text();
    EXPECT_EQ(direct, QStringList { QStringLiteral("No nutrition plan for this week.") });
    // A view on its own rebuilds itself after an edit (here: no receiver brings the model's index up to date,
    // so the new week is not found yet, but the view stands).
    accept_edit(QStringLiteral(R"({"meals": []})"));
    QSignalSpy edits(&alone, &NutritionTimelineVertical::nutrition_changed);
    alone.edit_day(QDate(2025, 3, 18));
    EXPECT_EQ(edits.count(), 1);
    // The fallback of the dialog title is German, unlike that of the empty line above.
    EXPECT_EQ(titles.back(), QStringLiteral("Tag bearbeiten: ") + format_date_local_no_year(QDate(2025, 3, 18)));
    // A week whose phase the plan does not hold: no dialog, nothing changed.
    const std::string before = dump_pretty(doc());
    alone.set_week(make_week_ref(QStringLiteral("p9"), QDate(2025, 3, 17), QDate(2025, 3, 23)));
    // No answer is queued any more, so a dialog at this point would fail the test through the
    // hook.
    alone.edit_day(QDate(2025, 3, 18));
    EXPECT_EQ(dump_pretty(doc()), before);
    EXPECT_EQ(edits.count(), 1);
    // Without a week the view holds no widgets at all, not even the empty line.
    alone.set_week(std::nullopt);
    EXPECT_TRUE(alone.widget()->findChildren<QWidget*>().isEmpty());
}

TEST_F(NutritionViewTest, ALongMealNameGivesWayInANarrowViewInsteadOfWideningIt)
{
    open(plan_with_days(Json::parse(R"([{"day": "2025-03-10", "meals": [{"type": "lunch",
        "name": "Rindersteak mit Ofenkartoffeln, grünen Bohnen und Kräuterbutter", "kcal": 780, "protein_g": 48}]}])")),
        preview_week_with_nutrition());
    host->resize(460, 900);
    QCoreApplication::processEvents();
    // The content must not be wider than the visible area, or the edit buttons at the right would
    // need sideways scrolling.
    EXPECT_LE(content()->width(), view->viewport()->width()) << "no part of a card is out of reach";
    // The same pointer is checked at both widths, since resizing shortens or restores the text on
    // the existing button without a rebuild.
    QToolButton* meal = meal_toggles().at(0);
    EXPECT_TRUE(meal->text().endsWith(QStringLiteral("…"))) << meal->text().toStdString();
    EXPECT_TRUE(meal->text().startsWith(QStringLiteral("\u203A Mittagessen: Rind")));
    host->resize(1400, 900);
    QCoreApplication::processEvents();
    EXPECT_EQ(meal->text(), QStringLiteral("\u203A Mittagessen: Rindersteak mit Ofenkartoffeln, grünen Bohnen und Kräuterbutter"))
        << "whole again where the row has room";
}

// ---- In the main window -------------------------------------------------------------------------------------

TEST_F(NutritionViewTest, InTheMainWindowAnAcceptedEditMarksTheProjectChangedWithoutAHistoryEntry)
{
    // This plan belongs to the window under test; the fixture contributes the dialog queue, the
    // i18n and the cleanup, while its own panel is never built.
    const auto bound = bind_plan(week_preview_plan());
    MainWindow w(bound, &i18n, Json::object());
    w.setAttribute(Qt::WA_DontShowOnScreen);
    w.show();
    PreviewPanel* right = w.right();
    right->set_week(preview_week_with_nutrition());
    right->tabs()->setCurrentIndex(1);
    const int entries = w.history()->count();
    // The window has to start clean after the week was drawn, otherwise the dirty check at the end
    // would prove nothing about the edit.
    ASSERT_FALSE(w.is_dirty());
    answers.push_back([](QDialog& d) { return type_and_ok(d, QStringLiteral(R"({"type": "breakfast", "name": "Brei"})")); });
    const auto edits = buttons_with_variant(right->nutrition_timeline()->widget(), "collapseMealHeader");
    ASSERT_EQ(edits.size(), 1u);
    edits[0]->parentWidget()->findChildren<QToolButton*>().at(1)->click();
    EXPECT_EQ((*bound->raw)["phases"][0]["nutrition"][0]["days"][0]["meals"][0],
        Json::parse(R"({"type": "breakfast", "name": "Brei"})"));
    EXPECT_TRUE(w.is_dirty());
    // The edit marks the project as changed but adds no step to the history.
    EXPECT_EQ(w.history()->count(), entries);
    // The widgets replaced by the edit are deleted here, while the window they belonged to still
    // exists.
    flush_deferred_deletes();
}

// ---- Pictures -----------------------------------------------------------------------------------------------

class NutritionViewPictures : public NutritionViewTest, public ::testing::WithParamInterface<const char*> { };

TEST_P(NutritionViewPictures, AFullWeekInTheTheme)
{
    const QString theme = QLatin1String(GetParam());
    // The fixture has already installed the light style, so the theme is set again before open()
    // builds the widgets.
    install_app_style(qApp, theme);
    // The final `true` keeps the week's description, which the other plans built here mostly drop.
    open(plan_with_days(Json::parse(R"([
        {"day": "2025-03-10", "notes": "Viel trinken, vor dem Training leicht essen.", "meals": [
            {"type": "breakfast", "name": "Haferbrei mit Beeren", "kcal": 450, "macros": {"protein_g": 15, "carbs_g": 70, "fat_g": 9},
             "diet_tag": "vegetarian", "ingredients": [{"name": "Hafer", "amount": 60, "unit": "g"}, "Milch", "Heidelbeeren"],
             "description": "Hafer mit Milch aufkochen, 5 Minuten quellen lassen, Beeren darüber."},
            {"type": "lunch", "name": "Rindersteak mit Kartoffeln", "diet_tag": "meat", "kcal": 780, "protein_g": 48, "carbs_g": 65, "fat_g": 30},
            {"type": "dinner", "name": "Lachs mit Reis", "diet_tag": "fish", "kcal": 690, "protein_g": 42, "carbs_g": 70, "fat_g": 22}]},
        {"day": "2025-03-11", "meals": [{"type": "second_breakfast", "name": "Joghurt", "kcal": 220, "protein_g": 12},
            {"type": "snacks", "name": "Nüsse", "diet_tag": "vegan", "kcal": 180, "fat_g": 16}]},
        {"day": "2025-03-12", "meals": [{"type": "lunch", "name": "Linsencurry", "diet_tag": "vegan", "kcal": 640,
            "protein_g": 28, "carbs_g": 90, "fat_g": 14}]}
    ])"), true),
        preview_week_with_nutrition());
    meal_toggles()[0]->click();
    day_toggles()[3]->click(); // Thursday closed
    QCoreApplication::processEvents();
    const QString dir = QStringLiteral(BRINDLEMAR_BINARY_DIR "/gallery");
    ASSERT_TRUE(QDir().mkpath(dir));
    host->resize(640, 1400);
    // The new size has to reach the layouts before grab(), or the picture would show the old
    // arrangement.
    QCoreApplication::processEvents();
    // Checks that the picture can be written and leaves judging its look to a person; nothing is
    // compared pixel by pixel.
    EXPECT_TRUE(host->grab().toImage().save(dir + QStringLiteral("/nutrition_week_%1.png").arg(theme)));
    // The style applies to the whole application, so the dark theme must not stay behind for later
    // tests.
    install_app_style(qApp, QStringLiteral("light"));
}

// The theme name is part of the file name, so the two runs do not overwrite each other's picture.
INSTANTIATE_TEST_SUITE_P(Themes, NutritionViewPictures, ::testing::Values("light", "dark"));

} // namespace
