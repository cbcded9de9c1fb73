import { LicenceNoticeDialog } from '../../licences/LicenceNoticeDialog';

export interface LicenceNoticePlaceProps {
  // Opens the settings at the engine tab's style brains.
  onSwitchModel: () => void;
  onModelsChanged: () => Promise<void>;
}

// Where the licence notice lives: mounted once first-run setup and the tour are both done.
export function LicenceNoticePlace(props: LicenceNoticePlaceProps) {
  return <LicenceNoticeDialog {...props} />;
}
