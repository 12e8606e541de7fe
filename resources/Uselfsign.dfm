object Form1: TForm1
  Caption = 'PELLIVOR - v@VERSION@ create and install test document signing certificate'
  ClientWidth = 741
  ClientHeight = 412
  Font.Name = 'Segoe UI'
  Font.Height = -13
  OnCreate = FormCreate
  object GroupBox1: TGroupBox
    Left = 0
    Top = 0
    Width = 741
    Height = 201
    Align = alTop
    Caption = 'Certifificate information'
    TabOrder = 0
    object Button1: TButton
      Left = 16
      Top = 161
      Width = 129
      Height = 25
      Caption = 'Create certificates'
      TabOrder = 0
      OnClick = Button1Click
    end
    object Button2: TButton
      Left = 688
      Top = 88
      Width = 25
      Height = 25
      Anchors = [akTop, akRight]
      Caption = '...'
      TabOrder = 1
      OnClick = Button2Click
    end
    object Personalstore: TLabeledEdit
      Left = 296
      Top = 41
      Width = 81
      Height = 25
      EditLabel.Caption = 'Personal store'
      TabOrder = 2
      Text = 'My'
    end
    object rootstore: TLabeledEdit
      Left = 152
      Top = 41
      Width = 121
      Height = 25
      EditLabel.Caption = 'Root store'
      TabOrder = 3
      Text = 'Root'
    end
    object Cn: TLabeledEdit
      Left = 16
      Top = 41
      Width = 121
      Height = 25
      EditLabel.Caption = 'Common name'
      TabOrder = 4
      Text = 'ROVava'
    end
    object Folder: TLabeledEdit
      Left = 16
      Top = 88
      Width = 649
      Height = 25
      Anchors = [akLeft, akTop, akRight]
      EditLabel.Caption = 'Folder'
      TabOrder = 5
      Text = ''
    end
    object details: TButton
      Left = 383
      Top = 41
      Width = 75
      Height = 25
      Caption = 'browse'
      TabOrder = 6
      OnClick = detailsClick
    end
    object Notice: TLabel
      Left = 160
      Top = 116
      Width = 565
      Height = 82
      Anchors = [akLeft, akTop, akRight]
      Caption = ''
      Layout = tlCenter
    end
  end
  object Memo1: TMemo
    Left = 0
    Top = 201
    Width = 741
    Height = 211
    Align = alClient
    Font.Name = 'Consolas'
    Font.Height = -13
    Font.Pitch = fpFixed
    Lines.Strings = (
      'PELLIVOR - v@VERSION@ create and install test document signing certificates'
      'Made by the PELLIVOR developers - test certificates only, not for production use'
      '')
    TabOrder = 1
  end
end
