import type { ReactNode } from 'react';
import type { ViewKey } from './dashboard_data';

export const VIEW_TITLES: Record<ViewKey, string> = {
  home: 'Overview',
  insights: 'Insights Hub',
  history: 'History',
  styles: 'Writing Styles',
};

// The shown view's title, with the controls that belong to it on the right.
export function ContentHeader({ view, children }: { view: ViewKey; children?: ReactNode }) {
  return (
    <div className="content-header">
      <h1 className="content-title">{VIEW_TITLES[view]}</h1>
      <div className="content-header-controls">{children}</div>
    </div>
  );
}
