import type { DownloadItem, DownloadRequest } from '../types';

/** A new item as the back end adds it: waiting, nothing known of it but its request. */
export function waitingItem(id: string, request: DownloadRequest, addedAt = Date.now()): DownloadItem {
  return {
    id,
    url: request.url,
    title: request.title ?? '',
    request,
    state: 'waiting',
    percent: 0,
    stage: '',
    speed: '',
    eta: '',
    currentFile: '',
    waitingSeconds: 0,
    file: '',
    size: 0,
    message: '',
    action: '',
    addedAt,
    finishedAt: 0,
  };
}
