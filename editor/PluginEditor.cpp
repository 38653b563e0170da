#include "editor/PluginEditor.h"

namespace
{
const juce::Colour backgroundColour(0xff1f2328);
const juce::Colour mutedTextColour(0xff9aa0a6);
const juce::Colour noticeAccentColour(0xff4f9fd8);

// The update row's place in the Settings card, whose top is at y 144.
constexpr int updateRowTop = 144 + 202;
} // namespace

CantrelAudioProcessorEditor::CantrelAudioProcessorEditor(CantrelAudioProcessor& p)
    : juce::AudioProcessorEditor(p), processorRef(p)
{
    titleLabel.setText("Sondrel", juce::dontSendNotification);
    titleLabel.setJustificationType(juce::Justification::centred);
    titleLabel.setFont(juce::Font(40.0f, juce::Font::bold));
    addAndMakeVisible(titleLabel);

    statusLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(statusLabel);

    setUpUpdateRow();

    processorRef.addChangeListener(this);
    refreshFromProcessor();
    setSize(windowWidth, windowHeight);
}

CantrelAudioProcessorEditor::~CantrelAudioProcessorEditor()
{
    // First, and without waiting: a check still running finishes on its own and is joined at exit.
    if (updateChecker != nullptr)
        updateChecker->shutdown();
    stopSoundFontImports();
    processorRef.removeChangeListener(this);
}

void CantrelAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(backgroundColour);
    paintUpdateNotice(g);
}

void CantrelAudioProcessorEditor::resized()
{
    titleLabel.setBounds(20, 60, windowWidth - 40, 160);
    statusLabel.setBounds(20, 230, windowWidth - 40, 40);
    layOutUpdateRow(updateRowTop);
}

void CantrelAudioProcessorEditor::changeListenerCallback(juce::ChangeBroadcaster*)
{
    refreshFromProcessor();
}

void CantrelAudioProcessorEditor::refreshFromProcessor()
{
    const auto status = processorRef.getStatusText();
    statusLabel.setText(status.isEmpty() ? juce::String("No instrument loaded.") : status, juce::dontSendNotification);
}

void CantrelAudioProcessorEditor::setUpUpdateRow()
{
    versionLabel.setText("v" + juce::String(UpdateCheck::currentVersion), juce::dontSendNotification);
    versionLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(versionLabel);

    // The notice keeps its mouse clicks so that its tooltip (the full notes) can show.
    updateNoticeLabel.setJustificationType(juce::Justification::centredLeft);
    updateNoticeLabel.setColour(juce::Label::textColourId, mutedTextColour);
    updateNoticeLabel.setFont(juce::Font(13.0f));
    updateNoticeLabel.setMinimumHorizontalScale(0.7f);
    addChildComponent(updateNoticeLabel);

    checkUpdateButton.setButtonText("Check");
    checkUpdateButton.setTooltip("Check for a newer version");
    checkUpdateButton.getProperties().set("style", "secondary");
    checkUpdateButton.getProperties().set("fontSize", 13.5);
    checkUpdateButton.onClick = [this] { requestUpdateCheck(true); };
    addAndMakeVisible(checkUpdateButton);

    latestVersionButton.setButtonText("Get Latest Version");
    latestVersionButton.getProperties().set("style", "secondary");
    latestVersionButton.onClick = [this]
    { juce::URL::createWithoutParsing(getDownloadAddress()).launchInDefaultBrowser(); };
    addAndMakeVisible(latestVersionButton);

    updateChecker = std::make_unique<UpdateCheck::Checker>();
    // A remembered result shows at once; the network is asked only when a check is requested.
    applyUpdateCache(UpdateCheck::loadCache());
    showUpdateRow(true);
}

void CantrelAudioProcessorEditor::layOutUpdateRow(int top)
{
    versionLabel.setBounds(58, top, 92, 34);
    updateNoticeLabel.setBounds(158, top, 402, 34);
    checkUpdateButton.setBounds(570, top, 128, 34);
    latestVersionButton.setBounds(706, top, 176, 34);
}

void CantrelAudioProcessorEditor::showUpdateRow(bool settingsShown)
{
    versionLabel.setVisible(settingsShown);
    checkUpdateButton.setVisible(settingsShown);
    latestVersionButton.setVisible(settingsShown);
    updateNoticeLabel.setVisible(settingsShown && updateAvailable);
}

void CantrelAudioProcessorEditor::paintUpdateNotice(juce::Graphics& g)
{
    if (!updateAvailable || !updateNoticeLabel.isVisible())
        return;
    const auto area = updateNoticeLabel.getBounds().toFloat().withTrimmedTop(2.0f).withTrimmedBottom(2.0f);
    g.setColour(noticeAccentColour.withAlpha(0.1f));
    g.fillRoundedRectangle(area, 6.0f);
    g.setColour(noticeAccentColour.withAlpha(0.28f));
    g.drawRoundedRectangle(area, 6.0f, 1.0f);
}

void CantrelAudioProcessorEditor::requestUpdateCheck(bool force)
{
    if (updateChecker == nullptr)
        return;

    if (force)
    {
        checkUpdateButton.setButtonText("Checking...");
        checkUpdateButton.setEnabled(false);
    }

    juce::Component::SafePointer<CantrelAudioProcessorEditor> editor(this);
    const bool started = updateChecker->request(force, UpdateCheck::currentVersion,
                                                [editor](UpdateCheck::Cache cache)
                                                {
                                                    if (auto* window = editor.getComponent())
                                                        window->updateCheckFinished(cache);
                                                });

    // With a check already in flight, its completion restores the button.
    if (force && !started && !updateChecker->isRunning())
    {
        checkUpdateButton.setButtonText("Check");
        checkUpdateButton.setEnabled(true);
    }
}

void CantrelAudioProcessorEditor::updateCheckFinished(const UpdateCheck::Cache& cache)
{
    applyUpdateCache(cache);
    checkUpdateButton.setButtonText("Check");
    checkUpdateButton.setEnabled(true);
    showUpdateRow(true);
    resized();
    repaint();
}

void CantrelAudioProcessorEditor::applyUpdateCache(const UpdateCheck::Cache& cache)
{
    // Decided afresh: a cache written by an older release may call an update what is now this one.
    if (!UpdateCheck::isNewerVersion(UpdateCheck::currentVersion, cache.remoteVersion))
    {
        updateAvailable = false;
        updateDownloadUrl.clear();
        updateNoticeLabel.setText({}, juce::dontSendNotification);
        updateNoticeLabel.setTooltip({});
        latestVersionButton.setButtonText("Get Latest Version");
        return;
    }

    updateAvailable = true;
    const auto address = cache.downloadUrl.trim();
    updateDownloadUrl = address.startsWithIgnoreCase("https://") ? address : juce::String();

    const auto displayNotes = cache.notes.replaceCharacters("\r\n", "  ").trim();
    auto text = "Update available: " + cache.remoteVersion.trim();
    if (displayNotes.isNotEmpty())
    {
        text << juce::String::fromUTF8(" \xe2\x80\x94 ");
        text << (displayNotes.length() > 90 ? displayNotes.substring(0, 87) + "..." : displayNotes);
    }
    updateNoticeLabel.setText(text, juce::dontSendNotification);

    const auto fullNotes = cache.notes.trim();
    updateNoticeLabel.setTooltip(fullNotes.isNotEmpty() ? fullNotes : text);
    latestVersionButton.setButtonText("Download Update");
}

juce::String CantrelAudioProcessorEditor::getDownloadAddress() const
{
    return UpdateCheck::chooseDownloadAddress(updateAvailable, updateDownloadUrl);
}
