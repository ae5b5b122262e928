#include "game/ai_trainer/gm_ai_trainer.h"

#include "core/markup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

constexpr int32_t kTrainerBrakeTests = 25;
constexpr float kTrainerKmhToMs = 0.2777778f;
constexpr float kTrainerStepFraction = 0.04f;
constexpr float kTrainerFirstRadius = 10.0f;
constexpr float kTrainerLastRadius = 350.0f;

} // namespace

TrainerBrakeSeries MakeTrainerBrakeSeries(float topSpeedKmh)
{
    TrainerBrakeSeries series;
    series.step = topSpeedKmh * kTrainerKmhToMs * kTrainerStepFraction;
    for (int32_t i = 1; i <= kTrainerBrakeTests; ++i)
        series.speeds.push_back(series.step * float(i));
    return series;
}

TrainerBrakeSeries MakeTrainerSetBrakeSeries()
{
    TrainerBrakeSeries series;
    series.step = 2.5f;
    for (int32_t i = 0; i <= 10; ++i)
        series.speeds.push_back(5.0f + 2.5f * float(i));
    return series;
}

std::vector<float> MakeTrainerCircleRadii()
{
    const float factor = std::pow(35.0f, 0.1f);
    std::vector<float> radii;
    for (float radius = kTrainerFirstRadius; radius < kTrainerLastRadius; radius *= factor)
        radii.push_back(radius);
    return radii;
}

bool FitSpeedCurve(const float* x, const float* y, int32_t n, float& c1, float& c2, float& error)
{
    if (!x || !y || n <= 0)
        return false;
    // Four lanes over the groups of four samples, then the rest.
    float lanes[5][4] = {};
    const int32_t grouped = n - n % 4;
    for (int32_t i = 0; i < grouped; i += 4)
        for (int32_t lane = 0; lane < 4; ++lane) {
            const float xv = x[i + lane], yv = y[i + lane], x2 = xv * xv;
            lanes[0][lane] += x2;
            lanes[1][lane] += x2 * xv;
            lanes[2][lane] += x2 * x2;
            lanes[3][lane] += xv * yv;
            lanes[4][lane] += x2 * yv;
        }
    float sums[5];
    for (int32_t k = 0; k < 5; ++k)
        sums[k] = (lanes[k][0] + lanes[k][1]) + (lanes[k][2] + lanes[k][3]);
    for (int32_t i = grouped; i < n; ++i) {
        const float xv = x[i], yv = y[i], x2 = xv * xv;
        sums[0] += x2;
        sums[1] += x2 * xv;
        sums[2] += x2 * x2;
        sums[3] += xv * yv;
        sums[4] += x2 * yv;
    }
    const float s2 = sums[0], s3 = sums[1], s4 = sums[2], sxy = sums[3], sx2y = sums[4];
    const float d = s4 * s2 - s3 * s3;
    if (d == 0.0f || !std::isfinite(d))
        return false;
    const float fitted2 = (s2 * sx2y - s3 * sxy) / d;
    const float fitted1 = (s4 * sxy - s3 * sx2y) / d;
    float squares = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        const float residual = fitted2 * x[i] * x[i] + fitted1 * x[i] - y[i];
        squares += residual * residual;
    }
    c1 = fitted1;
    c2 = fitted2;
    error = std::sqrt(squares / float(n));
    return true;
}

namespace {

std::string TrainerNumber(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.5f", double(value));
    return text;
}

float TrainerAttribute(const Markup& xml, const char* name)
{
    const std::string text = xml.GetAttrib(name);
    return text.empty() ? 0.0f : std::strtof(text.c_str(), nullptr);
}

} // namespace

std::string WriteTrainerResults(const std::vector<TrainerResult>& results)
{
    Markup xml;
    xml.AddElem("AITRAINER");
    xml.IntoElem();
    for (const TrainerResult& result : results) {
        xml.AddElem("Result");
        xml.SetAttrib("\n\tCarId", std::to_string(result.carId));
        const std::pair<const char*, float> values[] = {
            {"\n\tTurnCoef1", result.turnCoef1},   {"\n\tTurnCoef2", result.turnCoef2},
            {"\n\tTurnStdErr", result.turnStdErr}, {"\n\tBrakeCoef1", result.brakeCoef1},
            {"\n\tBrakeCoef2", result.brakeCoef2}, {"\n\tBrakeStdErr", result.brakeStdErr},
        };
        for (const auto& [name, value] : values)
            xml.SetAttrib(name, TrainerNumber(value));
        xml.IntoElem();
        for (const auto& [speed, distance] : result.brakeTests) {
            xml.AddElem("BrakeTest");
            xml.SetAttrib("Speed", TrainerNumber(speed));
            xml.SetAttrib("Dist", TrainerNumber(distance));
        }
        for (const auto& [radius, topSpeed] : result.circleTests) {
            xml.AddElem("TurnSpeedTest");
            xml.SetAttrib("Radius", TrainerNumber(radius));
            xml.SetAttrib("MaxSpeed", TrainerNumber(topSpeed));
        }
        xml.OutOfElem();
    }
    xml.OutOfElem();
    std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n" + xml.GetDoc();
    text.push_back('\0');
    return text;
}

bool LoadTrainerResults(const char* text, size_t size, std::vector<TrainerResult>& results)
{
    results.clear();
    if (!text)
        return false;
    const size_t length = strnlen(text, size);
    Markup xml(std::string_view(text, length));
    if (!xml.FindElem("AITRAINER"))
        return false;
    xml.IntoElem();
    while (results.size() < kMaxTrainerResults && xml.FindElem("Result")) {
        TrainerResult result;
        const std::string id = xml.GetAttrib("CarId");
        result.carId = id.empty() ? 0 : int32_t(std::strtol(id.c_str(), nullptr, 10));
        result.turnCoef1 = TrainerAttribute(xml, "TurnCoef1");
        result.turnCoef2 = TrainerAttribute(xml, "TurnCoef2");
        result.turnStdErr = TrainerAttribute(xml, "TurnStdErr");
        result.brakeCoef1 = TrainerAttribute(xml, "BrakeCoef1");
        result.brakeCoef2 = TrainerAttribute(xml, "BrakeCoef2");
        result.brakeStdErr = TrainerAttribute(xml, "BrakeStdErr");
        xml.IntoElem();
        while (xml.FindElem()) {
            const std::string tag = xml.GetTagName();
            if (tag == "BrakeTest" && result.brakeTests.size() < TrainerResult::kMaxTests)
                result.brakeTests.emplace_back(TrainerAttribute(xml, "Speed"), TrainerAttribute(xml, "Dist"));
            else if (tag == "TurnSpeedTest" && result.circleTests.size() < TrainerResult::kMaxTests)
                result.circleTests.emplace_back(TrainerAttribute(xml, "Radius"), TrainerAttribute(xml, "MaxSpeed"));
        }
        xml.OutOfElem();
        results.push_back(std::move(result));
    }
    return true;
}
