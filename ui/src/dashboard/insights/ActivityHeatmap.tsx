import { heatmap_cells } from './insights_figures';

const LEGEND_LEVELS = [5, 3, 1, 0];

// 26 weeks of days, oldest first and today last, coloured by the words of each day.
export function ActivityHeatmap({ activity }: { activity: Record<string, number> | undefined }) {
  const cells = heatmap_cells(activity);
  return (
    <div className="heatmap">
      <div className="heatmap-grid" data-testid="heatmap">
        {cells.map((cell, index) => (
          <div
            key={index}
            className={`heatmap-cell level-${cell.level}`}
            title={`${cell.dateKey}: ${cell.words} words`}
          />
        ))}
      </div>
      <div className="heatmap-legend">
        <span>More</span>
        {LEGEND_LEVELS.map((level) => (
          <span key={level} className={`heatmap-cell heatmap-swatch level-${level}`} />
        ))}
        <span>Less</span>
      </div>
    </div>
  );
}
