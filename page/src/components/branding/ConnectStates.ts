import { defineComponent, h } from 'vue'
import { useT } from '@/i18n/useT'
import searching from '@/assets/images/update.svg'
import welcome from '@/assets/images/success.svg'
import failed from '@/assets/images/failure.svg'

// The three state pictures of the serial search page.
function statePicture(name: string, picture: string, key: string, extra?: string, color?: string) {
  return defineComponent({
    name,
    setup() {
      const t = useT()
      return () =>
        h('div', { class: 'flex flex-col items-center gap-3' }, [
          h('img', { src: picture, class: 'h-24 w-24', alt: '' }),
          h('div', { style: color ? { color } : undefined }, t(key)),
          extra ? h('img', { src: extra, class: 'h-12 w-12', alt: '' }) : null,
        ])
    },
  })
}

export const ConnectInit = statePicture('ConnectInit', searching, 'common.connectTips', undefined, '#136EED')
export const ConnectFail = statePicture('ConnectFail', welcome, 'common.connectTips', failed)
export const ConnectSuccess = statePicture('ConnectSuccess', searching, 'common.connectSuccess')
