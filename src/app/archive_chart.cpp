/*
 * Turns a stored results table into the archive chart of differences per test weight.
 * DifferencesByWeight walks the table's B rows, maps each one to its test weight through the plan,
 * and groups the differences that parse, with their mean and sample standard deviation.
 * FillDifferencesChart then rebuilds a QChart from those groups. ChartX spreads each weight's
 * points sideways, and WeightLabel names the weights on the x axis. The chart is emptied and
 * rebuilt on every call, so it can be filled again for each run shown.
 */
#include "app/archive_chart.h"

#include <QCategoryAxis>
#include <QChart>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QPen>
#include <QScatterSeries>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

#include "app/fonts.h"
#include "link/mass_text.h"
#include "session/plan.h"

namespace librato::app {

std::vector<WeightDifferences> DifferencesByWeight(const ResultsTable& table,
                                                   const SessionParameters& params,
                                                   const std::vector<std::string>& numbers) {
  // Row 0 of the table is skipped, as it is in the grid, so the scan starts at row 1.
  const PlanInputs scheme = PlanInputsOf(params);
  std::map<int, WeightDifferences> byWeight;
  int b = 0;
  for (int r = 1; r < table.rowCount(); ++r) {
    const std::string& label = table.cell(ResultsTable::kLabel, r);
    if (label.empty() || label[0] != 'B') continue;
    // b counts B rows even when their difference does not parse, so the next B row still gets its
    // own place in the plan.
    ++b;
    double x = 0;
    if (!ParseDecimal(table.cell(ResultsTable::kDifference, r), x)) continue;
    const int w = TestWeightOfB(b, scheme);
    // std::map keeps the weights in ascending order, which becomes the order of the returned
    // vector.
    WeightDifferences& d = byWeight[w];
    d.weight = w;
    // The number is taken only when the run used numbers and w lies inside the list, which holds
    // weight w at index w - 1.
    if (params.NumbersEntered && w >= 1 && static_cast<std::size_t>(w) <= numbers.size())
      d.number = numbers[static_cast<std::size_t>(w) - 1];
    d.xi.push_back(x);
  }
  std::vector<WeightDifferences> out;
  out.reserve(byWeight.size());
  for (auto& [w, d] : byWeight) {
    // n is never zero here, because an entry exists only after a difference has been pushed into
    // it.
    const double n = static_cast<double>(d.xi.size());
    double sum = 0;
    for (double x : d.xi) sum += x;
    d.mean = sum / n;
    if (d.xi.size() >= 2) {
      double q = 0;
      for (double x : d.xi) q += (x - d.mean) * (x - d.mean);
      // Sample deviation with n - 1. For example, xi = {0.1, 0.3} gives mean 0.2, q = 0.02 and s =
      // sqrt(0.02 / 1), about 0.141. With one difference s stays empty.
      d.s = std::sqrt(q / (n - 1));
    }
    out.push_back(std::move(d));
  }
  return out;
}

std::string WeightLabel(const WeightDifferences& w) {
  // Spaces on both ends are trimmed, so a number made only of blanks falls back to the place
  // label.
  std::string n = w.number;
  while (!n.empty() && n.back() == ' ') n.pop_back();
  while (!n.empty() && n.front() == ' ') n.erase(0, 1);
  return n.empty() ? "(" + std::to_string(w.weight) + ")" : n;
}

double ChartX(int weight, int i, int n) {
  if (n <= 1) return weight;
  // Spread over at most half the distance to the neighbours.
  const double step = std::min(0.15, 0.5 / n);
  // Points are centred on the weight. For example, n = 4 gives step = min(0.15, 0.125) = 0.125 and
  // offsets of -0.1875, -0.0625, 0.0625 and 0.1875. The whole spread (n - 1) * step stays below
  // 0.5, so no point ever reaches halfway to a neighbouring weight.
  return weight + (i - (n - 1) / 2.0) * step;
}

namespace {

QPen Pen(const QColor& colour, qreal width) {
  QPen p(colour);
  p.setWidthF(width);
  return p;
}

}  // namespace

void FillDifferencesChart(QChart& chart, const std::vector<WeightDifferences>& weights,
                          int decimals) {
  // Old series and axes are removed and the axes deleted first, so repeated fills never stack
  // series or axes.
  chart.removeAllSeries();
  for (QAbstractAxis* axis : chart.axes()) {
    chart.removeAxis(axis);
    delete axis;
  }
  chart.setLocalizeNumbers(true);
  // With a Russian locale the axis numbers use a decimal comma.
  chart.setLocale(QLocale(QLocale::Russian, QLocale::Russia));
  chart.setFont(DialogFont());
  chart.legend()->setFont(DialogFont());
  chart.legend()->setAlignment(Qt::AlignBottom);
  chart.setMargins(QMargins(4, 4, 4, 4));

  auto* xi = new QScatterSeries;
  xi->setObjectName("seriesXi");
  xi->setName("Xi (Xj)");
  xi->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  xi->setMarkerSize(7);
  xi->setColor(QColor(0, 0, 255));
  xi->setBorderColor(QColor(0, 0, 255));
  auto* mean = new QScatterSeries;
  mean->setObjectName("seriesMean");
  mean->setName("Среднее");
  mean->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  mean->setMarkerSize(9);
  mean->setColor(QColor(200, 0, 0));
  mean->setBorderColor(QColor(200, 0, 0));

  double low = 0, high = 0;
  bool any = false;
  // The first value sets both bounds; after that the bounds only widen.
  auto span = [&](double v) {
    low = any ? std::min(low, v) : v;
    high = any ? std::max(high, v) : v;
    any = true;
  };
  // Starts at 1 so that an empty chart still gets the x range 0.5 to 1.5.
  int lastWeight = 1;
  std::vector<QLineSeries*> bands;
  for (const WeightDifferences& w : weights) {
    const int n = static_cast<int>(w.xi.size());
    for (int i = 0; i < n; ++i) {
      xi->append(ChartX(w.weight, i, n), w.xi[static_cast<std::size_t>(i)]);
      span(w.xi[static_cast<std::size_t>(i)]);
    }
    mean->append(w.weight, w.mean);
    span(w.mean);
    lastWeight = std::max(lastWeight, w.weight);
    // A weight with fewer than two differences has no s and so no band.
    if (!w.s) continue;
    auto* band = new QLineSeries;
    band->setObjectName("seriesS");
    band->setName("± s");
    band->setPen(Pen(QColor(90, 90, 90), 2));
    // Each band is a vertical segment at the weight's own x, from mean - s to mean + s.
    band->append(w.weight, w.mean - *w.s);
    band->append(w.weight, w.mean + *w.s);
    span(w.mean - *w.s);
    span(w.mean + *w.s);
    bands.push_back(band);
  }
  // The bands first, so that the points are drawn over them.
  for (QLineSeries* band : bands) chart.addSeries(band);
  chart.addSeries(xi);
  chart.addSeries(mean);

  // One decimal more than the table shows; 5 when no count is known.
  const int shown = decimals >= 0 ? decimals + 1 : 5;
  // Each weight by its own number, as the numbers dialog and the table name
  // it; at most about 20 of them, evenly, on a long run.
  auto* axisX = new QCategoryAxis;
  axisX->setObjectName("axisWeight");
  axisX->setTitleText("Проверяемая гиря (№ гири)");
  axisX->setRange(0.5, lastWeight + 0.5);
  axisX->setStartValue(0.5);
  axisX->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // Ceiling of lastWeight / 20. For example, 45 weights give every = 3, so weights 1, 4, 7 and so
  // on are labelled, 15 labels in all.
  const int every = std::max(1, lastWeight / 20 + (lastWeight % 20 != 0 ? 1 : 0));
  QStringList used;
  for (const WeightDifferences& w : weights) {
    if ((w.weight - 1) % every != 0) continue;
    QString label = QString::fromStdString(WeightLabel(w));
    // Two weights of one number: told apart by their places.
    if (used.contains(label)) label += QString(" (%1)").arg(w.weight);
    used << label;
    axisX->append(label, w.weight);
  }
  auto* axisY = new QValueAxis;
  axisY->setObjectName("axisDifference");
  axisY->setTitleText("Xi (Xj), г");
  axisY->setLabelFormat(QString("%.%1f").arg(shown));
  // A flat run still gets a band of a few display steps around its value.
  const double step = std::pow(10.0, -shown);
  // For example, with shown = 4 and a flat run at 0.5, pad = 5 * 0.0001, so the range starts at
  // 0.4995 to 0.5005 before applyNiceNumbers rounds it. An empty chart gets the same band around
  // 0.
  const double pad = std::max((high - low) * 0.1, 5 * step);
  axisY->setRange(low - pad, high + pad);
  axisY->applyNiceNumbers();
  for (QValueAxis* axis : std::initializer_list<QValueAxis*>{axisX, axisY}) {
    axis->setLabelsFont(DialogFont());
    axis->setTitleFont(DialogFont());
  }
  chart.addAxis(axisX, Qt::AlignBottom);
  chart.addAxis(axisY, Qt::AlignLeft);
  // Every series, bands included, is attached to both axes; otherwise it would not be drawn on the
  // shared scale.
  for (QAbstractSeries* series : chart.series()) {
    series->attachAxis(axisX);
    series->attachAxis(axisY);
  }
  // One legend entry for all the bands.
  for (std::size_t i = 1; i < bands.size(); ++i)
    for (QLegendMarker* marker : chart.legend()->markers(bands[i])) marker->setVisible(false);
  // any stays false only when no weight was given at all.
  if (!any)
    chart.setTitle("Разностей в таблице нет");
  else
    chart.setTitle({});
}

}  // namespace librato::app
