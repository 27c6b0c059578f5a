// The upgrade mode's dialog views, known to the dialog host once the mode's
// logic that opens them is loaded.
import { registerDialogs } from '@/components/dialog/useDialogComponents'

registerDialogs({
  McuScanTimeout: () => import('./McuScanTimeout.vue'),
  McuUpgradeExit: () => import('./McuUpgradeExit.vue'),
  McuUpgradeResult: () => import('./McuUpgradeResult.vue'),
})
