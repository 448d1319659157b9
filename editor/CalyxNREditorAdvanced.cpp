// The advanced panel of CalyxNREditor: its rows and their layout.
#include "editor/CalyxNREditor.h"

#include "editor/AdvancedRows.h"
#include "editor/NimbusTheme.h"

// Builds one row, keeps it in rows and returns it. An empty toStored or fromStored falls back to a
// plain cast, but toText has no fallback and target is used unchecked, so both must be given. The
// value label stays blank until the slider moves or syncAdvancedFromSettings runs.
CalyxNREditor::AdvRow& CalyxNREditor::addRow(const juce::String& name, double min, double max, double interval,
                                             std::atomic<float>* target, float defaultStored,
                                             const juce::String& tooltip, std::function<juce::String(double)> toText,
                                             std::function<float(double)> toStored,
                                             std::function<double(float)> fromStored)
{
    auto row = std::make_unique<AdvRow>();
    AdvRow& r = *row;
    r.target = target;
    r.toText = std::move(toText);
    r.toStored = toStored ? std::move(toStored) : [](double n) { return (float) n; };
    r.fromStored = fromStored ? std::move(fromStored) : [](float s) { return (double) s; };
    r.defaultValue = r.fromStored(defaultStored);

    r.nameLabel.setText(name, juce::dontSendNotification);
    r.nameLabel.setFont(NimbusTheme::jp(15.0f));
    r.nameLabel.setColour(juce::Label::textColourId, NimbusTheme::sub);
    r.valueLabel.setFont(NimbusTheme::latin(15.0f));
    r.valueLabel.setColour(juce::Label::textColourId, NimbusTheme::orchid);
    r.valueLabel.setJustificationType(juce::Justification::centredRight);

    r.slider.setRange(min, max, interval);
    r.slider.setDoubleClickReturnValue(true, r.defaultValue);

    r.slider.setTooltip(tooltip);
    r.nameLabel.setTooltip(tooltip);
    r.valueLabel.setTooltip(tooltip);

    // The lambda holds a reference to the row. It stays valid when rows grows, because the vector
    // moves the unique_ptr and not the AdvRow.
    r.slider.onValueChange = [this, &r] {
        const double value = r.slider.getValue();
        r.target->store(r.toStored(value));
        r.valueLabel.setText(r.toText(value), juce::dontSendNotification);
        refreshCleanText();
    };

    addChildComponent(r.nameLabel);
    addChildComponent(r.valueLabel);
    addChildComponent(r.slider);
    rows.push_back(std::move(row));
    return r;
}

void CalyxNREditor::syncAdvancedFromSettings()
{
    for (auto& row : rows) {
        // dontSendNotification keeps onValueChange from running, so a stored value that the slider
        // clamps or snaps to its interval isn't written back. The label then shows the slider's
        // value, after that rounding.
        row->slider.setValue(row->fromStored(row->target->load()), juce::dontSendNotification);
        row->valueLabel.setText(row->toText(row->slider.getValue()), juce::dontSendNotification);
    }
}

juce::Rectangle<int> CalyxNREditor::advGroupArea(juce::Rectangle<int> area, int g)
{
    // 132 is two side margins of 24 plus three gaps of 28. An area 960 wide gives columns of 207,
    // starting 235 apart.
    const int colW = (area.getWidth() - 132) / 4;
    return {area.getX() + 24 + g * (colW + 28), area.getY() + 56, colW, area.getHeight() - 66};
}

void CalyxNREditor::layoutAdvanced(juce::Rectangle<int> area)
{
    resetButton.setBounds(area.getX() + area.getWidth() - 164, area.getY() + 10, 140, 36);

    const int colW = (area.getWidth() - 132) / 4;
    const int gx0 = area.getX() + 24;
    const juce::Font nameFont = NimbusTheme::jp(14.5f);
    const juce::Font valueFont = NimbusTheme::latin(14.5f);
    for (int g = 0; g < AdvancedRows::numGroups; ++g) {
        const int gx = gx0 + g * (colW + 28);
        for (int k = AdvancedRows::groupStart[(size_t) g]; k < AdvancedRows::groupStart[(size_t) g + 1]; ++k) {
            // Lets the layout run while rows holds fewer entries than groupStart covers.
            if (k >= (int) rows.size())
                break;
            AdvRow& r = *rows[(size_t) k];
            const int j = k - AdvancedRows::groupStart[(size_t) g];
            // A row takes 52 pixels: 20 of labels, a gap of 2, 20 of slider and 10 before the next
            // row.
            const int ry = area.getY() + 100 + 52 * j;
            r.nameLabel.setBounds(gx - 4, ry, colW - 76, 20);
            r.valueLabel.setBounds(gx + colW - 84, ry, 88, 20);
            r.slider.setBounds(gx, ry + 22, colW, 20);
            r.nameLabel.setFont(nameFont);
            r.valueLabel.setFont(valueFont);
        }
    }
}
