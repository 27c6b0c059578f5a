import GlobalDialogView from '@/components/dialog/GlobalDialog.vue'
import BaseLoadingView from './BaseLoading.vue'
import BaseTransistionView from './BaseTransistion.vue'
import BaseIconView from './BaseIcon.vue'
import { withInstall } from './withInstall'

export const GlobalDialog = withInstall(GlobalDialogView)
export const BaseLoading = withInstall(BaseLoadingView)
export const BaseTransistion = withInstall(BaseTransistionView)
export const BaseIcon = withInstall(BaseIconView)
export { withInstall }
